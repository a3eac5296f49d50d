// velmora-pack: the app author's tool to make and inspect Velmora apps.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "Commands.h"
#include "Portable.h"

namespace velmora::pack {

// Takes the first "name value" or "name=value" found before "--", removes it from args and returns
// true. value is left as it was when the option is absent. For example, {"--password", "x", "a"}
// sets value to "x" and leaves {"a"}. The "--" itself stays in args.
bool TakeOption(std::vector<std::string> &args, const std::string &name, std::string &value) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == name) {
      if (it + 1 == args.end()) {
        throw TUsageError{name + " needs a value"};
      }
      value = *(it + 1);
      args.erase(it, it + 2);
      return true;
    }
    if (it->rfind(name + "=", 0) == 0) {
      value = it->substr(name.size() + 1);
      args.erase(it);
      return true;
    }
    if (*it == "--") {
      break;
    }
  }
  return false;
}

// Removes only the first occurrence of the flag before "--"; further copies stay in args.
bool TakeFlag(std::vector<std::string> &args, const std::string &name) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == "--") {
      break;
    }
    if (*it == name) {
      args.erase(it);
      return true;
    }
  }
  return false;
}

// Starts from the built-in password. "--password" wins, and "--package-password" is looked for
// only when "--password" is absent.
std::string TakePassword(std::vector<std::string> &args) {
  std::string password = build::PackagePassword;
  if (!TakeOption(args, "--password", password)) {
    TakeOption(args, "--package-password", password);
  }
  return password;
}

// Runs after a command has taken its own options, so anything still starting with '-' is unknown.
// A lone "-" and a "--" pass and count as arguments.
void ExpectArgs(const std::vector<std::string> &args, std::size_t count) {
  for (const std::string &a : args) {
    if (a.size() > 1 && a[0] == '-' && a != "--") {
      throw TUsageError{"unknown option " + a};
    }
  }
  if (args.size() != count) {
    throw TUsageError{args.size() < count ? "missing argument" : "too many arguments"};
  }
}

namespace {

// The order here sets the order of the usage listing, and the first command with a given name is
// the one main runs.
std::vector<TCommand> AllCommands() {
  std::vector<TCommand> commands = AppCommands();
  for (TCommand &c : ArchiveCommands()) {
    commands.push_back(std::move(c));
  }
  for (TCommand &c : GetCommands()) {
    commands.push_back(std::move(c));
  }
  for (TCommand &c : DevCommands()) {
    commands.push_back(std::move(c));
  }
  for (TCommand &c : DebCommands()) {
    commands.push_back(std::move(c));
  }
  return commands;
}

void PrintUsage(std::FILE *out) {
  std::fprintf(out,
               "velmora-pack %s: make and inspect Velmora apps\n\nUsage: velmora-pack COMMAND [ARGS]\n\nCommands:\n",
               build::Version);
  for (const TCommand &c : AllCommands()) {
    std::fprintf(out, "  %-8s %s\n", c.Name, c.Synopsis);
  }
  std::fprintf(out, "\nRun 'velmora-pack COMMAND --help' for a command's options.\n");
}

} // namespace
} // namespace velmora::pack

// No arguments prints usage to standard error and exits with ExitUsage; an explicit help request
// prints it to standard output and exits with ExitOk.
int main(int argc, char **argv) {
  using namespace velmora::pack;
  std::vector<std::string> args = CommandArguments(argc, argv);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintUsage(args.empty() ? stderr : stdout);
    return args.empty() ? ExitUsage : ExitOk;
  }
  const std::string name = args[0];
  args.erase(args.begin());
  for (const TCommand &command : AllCommands()) {
    if (name != command.Name) {
      continue;
    }
    // The command's help is found anywhere before "--" and wins over everything else, so the
    // command does not run.
    if (TakeFlag(args, "--help") || TakeFlag(args, "-h")) {
      std::printf("Usage: velmora-pack %s %s\n\n%s", command.Name, command.Synopsis, command.Help.c_str());
      return ExitOk;
    }
    // Usage errors print the message plus the command's synopsis and exit with ExitUsage. Any
    // other exception prints only its text and exits with ExitFailure.
    try {
      return command.Run(args);
    } catch (const TUsageError &e) {
      std::fprintf(stderr, "velmora-pack %s: %s\nUsage: velmora-pack %s %s\n", command.Name, e.Message.c_str(),
                   command.Name, command.Synopsis);
      return ExitUsage;
    } catch (const std::exception &e) {
      std::fprintf(stderr, "velmora-pack %s: %s\n", command.Name, e.what());
      return ExitFailure;
    }
  }
  std::fprintf(stderr, "velmora-pack: unknown command '%s'\n\n", name.c_str());
  PrintUsage(stderr);
  return ExitUsage;
}
