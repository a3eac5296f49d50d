// The package password check of this runtime, in a section of its own that
// velmora-pack reads before it writes an app (see site/PasswordCheck.h). The
// text comes from the build: VELMORA_PASSWORD_CHECK_TEXT.

// Kept by the linker although nothing refers to it.
extern "C" {
[[gnu::used, gnu::retain, gnu::section(".velmora.pwcheck")]] const char VelmoraPackagePasswordCheck[] =
    VELMORA_PASSWORD_CHECK_TEXT;
}
