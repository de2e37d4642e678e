#include "install/write_plan.h"

#include <algorithm>

namespace {

bool isPending(const AheadWindow& window, const std::wstring& key) {
  return window.pendingKeys.contains(key);
}

// Empty keys are never pending: files without keys share none.
void insertKey(AheadWindow& window, const std::wstring& key) {
  if (!key.empty())
    window.pendingKeys.insert(key);
}

void eraseKey(AheadWindow& window, const std::wstring& key) {
  if (const auto found = window.pendingKeys.find(key); found != window.pendingKeys.end())
    window.pendingKeys.erase(found);
}

} // namespace

bool mayAdmitAnother(const AheadWindow& window, std::size_t next) {
  const std::size_t candidate = window.admitted;
  if (candidate >= window.files.size() || candidate >= next + AheadFiles)
    return false;
  const PlannedFile& file = window.files[candidate];
  if (candidate > next && window.bytesAhead + file.size > AheadBytes)
    return false;
  return !isPending(window, file.targetKey) && !isPending(window, file.siblingKey);
}

void admitAnother(AheadWindow& window, std::size_t next) {
  const PlannedFile& file = window.files[window.admitted];
  insertKey(window, file.targetKey);
  insertKey(window, file.siblingKey);
  if (window.admitted > next)
    window.bytesAhead += file.size;
  ++window.admitted;
}

void notePlaced(AheadWindow& window, std::size_t i) {
  eraseKey(window, window.files[i].targetKey);
  eraseKey(window, window.files[i].siblingKey);
  if (i + 1 < window.admitted)
    window.bytesAhead -= window.files[i + 1].size;
}

bool writerAheadHasWork(const Claims& claims) {
  return claims.stopping || claims.nextToClaim < claims.admitted;
}

std::optional<std::size_t> claimAhead(Claims& claims) {
  if (claims.stopping || claims.nextToClaim >= claims.admitted)
    return std::nullopt;
  const std::size_t i = claims.nextToClaim++;
  claims.stages[i] = Stage::Writing;
  return i;
}

void noteWrittenAhead(Claims& claims, std::size_t i, AheadResult result) {
  switch (result) {
  case AheadResult::Written:
    claims.stages[i] = Stage::Written;
    return;
  case AheadResult::SiblingThere:
    claims.stages[i] = Stage::Waiting;
    return;
  case AheadResult::Failed:
    claims.stages[i] = Stage::Failed;
    return;
  }
}

bool beingWrittenAhead(const Claims& claims, std::size_t i) {
  return claims.stages[i] == Stage::Writing;
}

Turn takeTurn(Claims& claims, std::size_t i) {
  const Stage stage = claims.stages[i];
  claims.stages[i] = Stage::Taken;
  if (stage == Stage::Written)
    return Turn::Rename;
  if (stage == Stage::Failed)
    return Turn::Failed;
  // Nobody has taken it: the writers ahead skip it from now on.
  claims.nextToClaim = std::max(claims.nextToClaim, i + 1);
  return Turn::WriteHere;
}

std::vector<std::size_t> takeBackFrom(Claims& claims, std::size_t first) {
  std::vector<std::size_t> written;
  for (std::size_t i = first; i < claims.stages.size(); ++i) {
    if (claims.stages[i] == Stage::Written)
      written.push_back(i);
    claims.stages[i] = Stage::Waiting;
  }
  return written;
}

std::vector<std::wstring> foldersToMake(const std::wstring& folder,
                                        const std::unordered_set<std::wstring>& made) {
  std::vector<std::wstring> missing;
  std::wstring current = folder;
  while (!made.contains(current)) {
    missing.push_back(current);
    const std::size_t cut = current.rfind(L'\\');
    if (cut == std::wstring::npos || cut == 0)
      break;
    current.resize(cut);
  }
  std::reverse(missing.begin(), missing.end());
  return missing;
}

std::vector<std::wstring> foldersToTakeBack(const std::vector<MadeFolder>& made,
                                            std::size_t failed) {
  std::vector<std::wstring> back;
  for (auto it = made.rbegin(); it != made.rend() && it->forFile > failed; ++it)
    back.push_back(it->path);
  return back;
}
