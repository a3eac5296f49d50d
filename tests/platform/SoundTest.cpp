#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <gst/gst.h>

#include "DesktopTestUtil.h"
#include "desktop/SysUtils.h"
#include "util/Stream.h"

using velmora::TMemoryStream;
using velmora::platform::TSoundState;
using velmora::platform::TSysUtils;
using velmora::testing::MakeWave;
using velmora::testing::RunMainLoopUntil;

namespace {

void Fill(TMemoryStream &stream, const std::string &bytes) {
  stream.Clear();
  stream.WriteBuffer(velmora::AsBytes(bytes));
  // Playback starts from the first byte, wherever the position is.
  stream.SetPosition(static_cast<std::int64_t>(bytes.size() / 2));
}

TSoundState State() {
  return TSysUtils::CurrentSoundState().State;
}

// No sound card here: the sounds go to a sink that keeps the clock.
class Sound : public ::testing::Test {
protected:
  void SetUp() override { ::setenv("VELMORA_AUDIO_SINK", "fakesink sync=true", 1); }
  void TearDown() override {
    TSysUtils::StopCurrentSound();
    ::unsetenv("VELMORA_AUDIO_SINK");
  }
  TMemoryStream FFirst;
  TMemoryStream FSecond;
};

} // namespace

TEST_F(Sound, PlaysOnceThenStops) {
  Fill(FFirst, MakeWave(0.1));
  ASSERT_TRUE(TSysUtils::PlaySoundFromStream(FFirst, false));
  EXPECT_NE(TSysUtils::CurrentSoundPipeline(), nullptr);
  EXPECT_TRUE(RunMainLoopUntil([] { return State() == TSoundState::Playing; }));
  EXPECT_TRUE(RunMainLoopUntil([] { return State() == TSoundState::Stopped; }));
  EXPECT_EQ(TSysUtils::CurrentSoundState().CompletedPasses, 1U);
}

// A looped sound starts again at each end until it is stopped; stopping takes
// its pipeline to the NULL state and away.
TEST_F(Sound, LoopsUntilStopped) {
  Fill(FFirst, MakeWave(0.1));
  ASSERT_TRUE(TSysUtils::PlaySoundFromStream(FFirst, true));
  EXPECT_TRUE(RunMainLoopUntil([] { return TSysUtils::CurrentSoundState().CompletedPasses > 2; }));
  EXPECT_NE(State(), TSoundState::Stopped);

  const auto pipeline = velmora::platform::RetainGObject(TSysUtils::CurrentSoundPipeline());
  EXPECT_TRUE(TSysUtils::StopCurrentSound());
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(pipeline.get(), &state, nullptr, 0);
  EXPECT_EQ(state, GST_STATE_NULL);
  EXPECT_EQ(TSysUtils::CurrentSoundPipeline(), nullptr);
  EXPECT_EQ(State(), TSoundState::Stopped);
  EXPECT_TRUE(TSysUtils::StopCurrentSound()) << "stopping when nothing plays";
}

// Only one sound plays: a new one ends the pipeline of the previous one.
TEST_F(Sound, ASecondSoundReplacesTheFirst) {
  Fill(FFirst, MakeWave(0.1));
  Fill(FSecond, MakeWave(0.2));
  ASSERT_TRUE(TSysUtils::PlaySoundFromStream(FFirst, true));
  ASSERT_TRUE(RunMainLoopUntil([] { return State() == TSoundState::Playing; }));
  gpointer first = TSysUtils::CurrentSoundPipeline();
  g_object_add_weak_pointer(G_OBJECT(first), &first);

  ASSERT_TRUE(TSysUtils::PlaySoundFromStream(FSecond, false));
  EXPECT_EQ(first, nullptr) << "the first pipeline still exists";
  EXPECT_NE(TSysUtils::CurrentSoundPipeline(), nullptr);
  EXPECT_TRUE(RunMainLoopUntil([] { return State() == TSoundState::Stopped; }));
  EXPECT_EQ(TSysUtils::CurrentSoundState().CompletedPasses, 1U);
  if (first != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(first), &first);
  }
}

// Bytes that are no WAVE file are refused, and the sound that played before
// is stopped all the same.
TEST_F(Sound, RefusesWhatIsNoWaveFile) {
  const std::string wave = MakeWave(0.1);
  for (const std::string &bytes : {std::string(), std::string("not a sound at all"), wave.substr(0, 30),
                                   std::string("RIFF\x10\0\0\0WAVEdata", 16) + std::string(64, '\0')}) {
    Fill(FFirst, wave);
    ASSERT_TRUE(TSysUtils::PlaySoundFromStream(FFirst, true));
    Fill(FSecond, bytes);
    EXPECT_FALSE(TSysUtils::PlaySoundFromStream(FSecond, false)) << bytes.size() << " bytes";
    EXPECT_EQ(TSysUtils::CurrentSoundPipeline(), nullptr);
    EXPECT_EQ(State(), TSoundState::Stopped);
  }
}

// A sink that cannot start (no such element, a device that cannot open) gives
// way to the fake sink; so does the automatic sink on a machine without sound.
TEST_F(Sound, FallsBackToAFakeSink) {
  Fill(FFirst, MakeWave(0.1));
  for (const char *sink :
       {"velmoranosuchsink", "filesink location=/nonexistent-velmora-folder/sound.raw", "autoaudiosink", ""}) {
    ::setenv("VELMORA_AUDIO_SINK", sink, 1);
    ASSERT_TRUE(TSysUtils::PlaySoundFromStream(FFirst, false)) << sink;
    EXPECT_TRUE(RunMainLoopUntil([] { return State() == TSoundState::Stopped; })) << sink;
    EXPECT_EQ(TSysUtils::CurrentSoundState().CompletedPasses, 1U) << sink;
  }
}
