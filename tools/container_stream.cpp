#include "container_stream.h"

#include "package/container.h"
#include "posix_file.h"

#include <algorithm>

#include <fcntl.h>

namespace fs = std::filesystem;

namespace {

// Produces header then file bytes in order without holding the container in
// memory, checking that each file still has the size it was collected with.
struct ContainerStream {
  const std::vector<PackFile>* files = nullptr;
  std::vector<std::uint8_t> header;
  std::size_t headerDone = 0;
  std::size_t fileIndex = 0; // the file being read, or the next one to open
  UniqueFd file;
  std::uint64_t left = 0; // bytes of the open file still to deliver
};

bool openNextFile(ContainerStream& stream, std::string& error) {
  const PackFile& next = (*stream.files)[stream.fileIndex];
  stream.file = UniqueFd(::open(next.source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!stream.file.valid())
    return refuse(error, next.source, "cannot be read: " + errnoText());
  stream.left = next.size;
  return true;
}

// Closes the open file once all its bytes went out, after checking it did
// not grow.
bool closeFinishedFile(ContainerStream& stream, std::string& error) {
  std::uint8_t probe = 0;
  ssize_t n = 0;
  do
    n = ::read(stream.file.get(), &probe, 1);
  while (n < 0 && errno == EINTR);
  const fs::path& source = (*stream.files)[stream.fileIndex].source;
  if (n < 0)
    return refuse(error, source, "cannot be read: " + errnoText());
  if (n > 0)
    return refuse(error, source, "grew while it was being packed");
  stream.file.reset();
  ++stream.fileIndex;
  return true;
}

bool readContainerBytes(ContainerStream& stream, std::span<std::uint8_t> into, std::string& error) {
  const std::size_t fromHeader = std::min(into.size(), stream.header.size() - stream.headerDone);
  std::copy_n(stream.header.begin() + static_cast<std::ptrdiff_t>(stream.headerDone), fromHeader,
              into.begin());
  stream.headerDone += fromHeader;
  into = into.subspan(fromHeader);
  while (!into.empty()) {
    if (!stream.file.valid()) {
      if (stream.fileIndex == stream.files->size()) {
        error = "internal error: the container ran out of files before its announced size";
        return false;
      }
      if (!openNextFile(stream, error))
        return false;
    }
    if (stream.left == 0) {
      if (!closeFinishedFile(stream, error))
        return false;
      continue;
    }
    const ssize_t n =
        ::read(stream.file.get(), into.data(),
               static_cast<std::size_t>(std::min<std::uint64_t>(stream.left, into.size())));
    if (n < 0 && errno == EINTR)
      continue;
    const fs::path& source = (*stream.files)[stream.fileIndex].source;
    if (n < 0)
      return refuse(error, source, "cannot be read: " + errnoText());
    if (n == 0)
      return refuse(error, source, "shrank while it was being packed");
    stream.left -= static_cast<std::uint64_t>(n);
    into = into.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// After the last byte: the files not yet closed (the last one, and empty ones
// after it) must all be exhausted.
bool finishContainerStream(ContainerStream& stream, std::string& error) {
  while (stream.fileIndex < stream.files->size()) {
    if (!stream.file.valid() && !openNextFile(stream, error))
      return false;
    if (stream.left != 0) {
      error = "internal error: the container ended before its last file";
      return false;
    }
    if (!closeFinishedFile(stream, error))
      return false;
  }
  return true;
}

std::vector<ContainerFile> listForHeader(const std::vector<PackFile>& files) {
  std::vector<ContainerFile> listed;
  listed.reserve(files.size());
  for (const PackFile& file : files)
    listed.push_back({file.name, file.size});
  return listed;
}

} // namespace

std::uint64_t containerSize(const std::vector<PackFile>& files) {
  std::uint64_t total = makeContainerHeader(listForHeader(files)).size();
  for (const PackFile& file : files)
    total += file.size;
  return total;
}

bool writePackage(const std::vector<PackFile>& files, const WriteOutput& write,
                  const CompressOptions& options, std::string& error) {
  ContainerStream stream;
  stream.files = &files;
  stream.header = makeContainerHeader(listForHeader(files));
  std::uint64_t total = stream.header.size();
  for (const PackFile& file : files)
    total += file.size;
  const ReadInput read = [&](std::span<std::uint8_t> into, std::string& readError) {
    return readContainerBytes(stream, into, readError);
  };
  return compressLzmsStream(total, read, write, options, error) &&
         finishContainerStream(stream, error);
}
