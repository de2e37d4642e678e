// Programs the kit starts, each in a job that ends whatever it leaves running.
#include "kit.h"

#include <cstdio>
#include <cwctype>

namespace {

struct LessIgnoringCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  }
};

// This process's environment with `changes` applied, as CreateProcessW takes it.
std::wstring environmentBlock(const Environment& changes) {
  std::map<std::wstring, std::wstring, LessIgnoringCase> variables;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry && *entry; entry += wcslen(entry) + 1) {
    const std::wstring text = entry;
    // Names of drives' working folders ("=C:") start with '='.
    const std::size_t equals = text.find(L'=', 1);
    if (equals != std::wstring::npos)
      variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  (void)FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : changes) {
    if (value.empty())
      variables.erase(name);
    else
      variables[name] = value;
  }
  std::wstring block;
  for (const auto& [name, value] : variables)
    block += name + L"=" + value + L'\0';
  return block + L'\0';
}

UniqueHandle killingJob() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job.valid())
    (void)SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits);
  return job;
}

// Starts `commandLine` suspended, puts it in `job`, then lets it run.
bool startIn(HANDLE job, const std::wstring& commandLine, const std::wstring* environment,
             HANDLE output, PROCESS_INFORMATION& process) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (output) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = startup.hStdError = output;
  }
  std::wstring line = commandLine;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, output != nullptr,
                      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                      environment ? const_cast<wchar_t*>(environment->c_str()) : nullptr, nullptr,
                      &startup, &process))
    return false;
  if (job && !AssignProcessToJobObject(job, process.hProcess)) {
    (void)TerminateProcess(process.hProcess, 1);
    (void)CloseHandle(process.hThread);
    (void)CloseHandle(process.hProcess);
    return false;
  }
  (void)ResumeThread(process.hThread);
  (void)CloseHandle(process.hThread);
  return true;
}

} // namespace

Finished runInJob(const std::wstring& commandLine, const Environment& changes,
                  const std::wstring& output, DWORD timeoutMs) {
  Finished finished;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  UniqueFile log(CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  UniqueHandle job = killingJob();
  const std::wstring environment = environmentBlock(changes);
  PROCESS_INFORMATION process{};
  if (!job.valid() || !log.valid() ||
      !startIn(job.get(), commandLine, &environment, log.get(), process))
    return finished;
  finished.started = true;
  UniqueHandle owned(process.hProcess);
  finished.timedOut = WaitForSingleObject(owned.get(), timeoutMs) == WAIT_TIMEOUT;
  // Whatever the program left running (a stand-in, a setup it started)
  // ends with it.
  (void)TerminateJobObject(job.get(), 1);
  (void)WaitForSingleObject(owned.get(), 10000);
  (void)GetExitCodeProcess(owned.get(), &finished.exitCode);
  return finished;
}

StartedJob startInJob(const std::wstring& commandLine) {
  StartedJob started;
  started.job = killingJob();
  PROCESS_INFORMATION process{};
  if (started.job.valid() && startIn(started.job.get(), commandLine, nullptr, nullptr, process)) {
    started.process.reset(process.hProcess);
    started.processId = process.dwProcessId;
  }
  return started;
}

std::wstring expand(const std::wstring& value, const KitFolders& folders) {
  std::wstring out = value;
  const std::wstring mark = L"%KIT%";
  for (std::size_t at; (at = out.find(mark)) != std::wstring::npos;)
    out.replace(at, mark.size(), folders.kit);
  return out;
}

std::string utf8(const std::wstring& text) {
  if (text.empty())
    return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  (void)WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty())
    return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  (void)MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size);
  return out;
}

std::wstring quoted(const std::wstring& path) {
  return L"\"" + path + L"\"";
}

// The console shows UTF-8 only when told; WriteConsoleW needs no code page,
// and a redirected output gets UTF-8.
void say(const std::wstring& line) {
  const std::wstring text = line + L"\r\n";
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  if (GetFileType(out) == FILE_TYPE_CHAR &&
      WriteConsoleW(out, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr))
    return;
  const std::string bytes = utf8(text);
  (void)WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
