#include "atomic_output.h"

#include "posix_file.h"

#include <climits>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Where a signal handler finds the temporary file to remove. A fixed buffer
// because the handler may only make async-signal-safe calls.
char pendingTemporary[PATH_MAX];
volatile std::sig_atomic_t pendingSet = 0;

extern "C" void removePendingAndReraise(int signal) {
  if (pendingSet)
    ::unlink(pendingTemporary);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Removes the temporary file if a signal ends the process while it exists.
struct PendingTemporary {
  static constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous[3]{};

  explicit PendingTemporary(const std::string& path) {
    if (path.size() >= sizeof pendingTemporary)
      return;
    std::memcpy(pendingTemporary, path.c_str(), path.size() + 1);
    pendingSet = 1;
    struct sigaction action {};
    action.sa_handler = removePendingAndReraise;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i)
      ::sigaction(Signals[i], &action, &previous[i]);
  }
  ~PendingTemporary() {
    if (!pendingSet)
      return;
    for (int i = 0; i < 3; ++i)
      ::sigaction(Signals[i], &previous[i], nullptr);
    pendingSet = 0;
  }
  PendingTemporary(const PendingTemporary&) = delete;
  PendingTemporary& operator=(const PendingTemporary&) = delete;
};

} // namespace

bool writeFileAtomically(
    const fs::path& out,
    const std::function<bool(const WriteOutput& write, std::string& error)>& produce,
    std::string& error) {
  if (!out.has_filename())
    return refuse(error, out, "not a file name");
  const fs::path folder = out.has_parent_path() ? out.parent_path() : fs::path(".");
  // A hidden sibling: the same filesystem, so the rename is atomic.
  // Built piece by piece: GCC 12 warns falsely about "." + string (-Wrestrict).
  std::string hidden = ".";
  hidden += out.filename().string();
  hidden += ".tmp-XXXXXX";
  std::string temporary = (folder / hidden).string();
  UniqueFd fd(::mkstemp(temporary.data()));
  if (!fd.valid())
    return refuse(error, folder, "cannot create a file here: " + errnoText());
  const PendingTemporary pending(temporary);
  // Records why, drops the temporary file, and fails.
  const auto discard = [&](const fs::path& path, const std::string& why) {
    fd.reset();
    ::unlink(temporary.c_str());
    return refuse(error, path, why);
  };

  // mkstemp makes the file 0600; give the package the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd.get(), 0666 & ~mask) != 0)
    return discard(temporary, errnoText());

  const WriteOutput write = [&](std::span<const std::uint8_t> bytes, std::string& writeError) {
    if (writeAll(fd.get(), bytes))
      return true;
    return refuse(writeError, out, "cannot write: " + errnoText());
  };
  if (!produce(write, error)) {
    fd.reset();
    ::unlink(temporary.c_str());
    return false;
  }
  if (::fsync(fd.get()) != 0 || !fd.close())
    return discard(out, "cannot write: " + errnoText());
  if (::rename(temporary.c_str(), out.c_str()) != 0)
    return discard(out, "cannot replace: " + errnoText());
  // Make the rename itself durable; failing here leaves a complete file.
  if (const UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      dirFd.valid())
    (void)::fsync(dirFd.get());
  return true;
}
