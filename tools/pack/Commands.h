#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmora::pack {

// Exit codes of velmora-pack.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1;  // the archive or an entry failed
inline constexpr int ExitNotFound = 2; // no such entry / no answer
inline constexpr int ExitUsage = 64;   // bad command line

struct TCommand {
  const char *Name;
  const char *Synopsis; // the argument part of the usage line
  std::string Help;     // what it does, with its options
  std::function<int(std::vector<std::string> &args)> Run;
};

// Removes "--name VALUE" or "--name=VALUE" from args; returns whether it was there.
bool TakeOption(std::vector<std::string> &args, const std::string &name, std::string &value);
// Removes a "--name" flag; returns whether it was there.
bool TakeFlag(std::vector<std::string> &args, const std::string &name);

// Removes --password PW (or --package-password PW); the build's package
// password when neither is given.
std::string TakePassword(std::vector<std::string> &args);
// Refuses unknown options and a wrong number of arguments.
void ExpectArgs(const std::vector<std::string> &args, std::size_t count);

// The configuration file's text, decoded as the runtime decodes it.
std::string ReadConfigFile(const std::string &path);

// The runtime that lies beside velmora-pack itself.
std::string RuntimeBesideTool();
// The help line of --password.
inline constexpr const char *PasswordHelp =
    "  --password PW   the package password (default: the one this build was made with)\n";

// Thrown for a bad command line; main prints it with the command's usage.
struct TUsageError {
  std::string Message;
};

std::vector<TCommand> ArchiveCommands();
std::vector<TCommand> AppCommands();
std::vector<TCommand> GetCommands();
std::vector<TCommand> DevCommands();
std::vector<TCommand> DebCommands();

} // namespace velmora::pack
