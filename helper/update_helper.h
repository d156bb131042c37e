// VemoUpdater's one routine. wWinMain (main.cpp) splits the command line and
// calls RunUpdateHelper once; tests call it in-process with a notifier.
//
// Command line (CommandLineToArgvW's split, so entry 0 is the helper itself):
//   VemoUpdater.exe <parent process id> <ready event name> <installer path>
// The installer's signed manifest lies beside it: <installer path>.manifest.
//
// Exit codes: the HelperExitCode values below, otherwise the installer's own
// exit code unchanged (0 is success). The helper itself never returns 0, 1
// or 7, and an installer may return any of 2 to 8: nothing tells them apart.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "verification/hand_off.h"

namespace vemo {

enum class HelperExitCode : std::int32_t {
  InvalidArguments = 2,     // nothing opened; ready event not signalled
  CannotOpenParent = 3,     // parent process or ready event cannot be opened
  VerificationFailed = 4,   // parent or staged installer refused; not signalled
  ParentDidNotExit = 5,     // signalled, parent still running after the wait
  InstallerNotStarted = 6,  // signalled; installer not started or code unreadable
  UnexpectedError = 8,      // an exception reached the catch-all
};

// Called once, in place of the warning box, when the installer run fails.
// May be empty; wWinMain always passes an empty one.
using FailureNotifier = std::function<void()>;

// How long the parent gets to exit once the ready event is signalled.
inline constexpr std::uint32_t ParentExitTimeoutMs = 30000;

// Runs the whole helper once and returns its exit code. Never throws.
std::int32_t RunUpdateHelper(int argc, wchar_t** argv, const FailureNotifier& notifier);

}  // namespace vemo
