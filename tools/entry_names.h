// What names a package may carry, as the packer judges and shows them. The
// setup's own rule (package/container.h) decides; this adds what Windows
// cannot create and turns every fault into a sentence.
#pragma once

#include "package/container.h"

#include <string>
#include <string_view>

// Why a single file or folder name (one path component, no '/') cannot go
// into a package; empty when it can.
[[nodiscard]] std::string nameFault(std::string_view component);

// The setup's reason as a clause, e.g. "the name contains ':'".
[[nodiscard]] std::string nameFaultText(NameFault fault);

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
[[nodiscard]] bool decodeUtf8(std::string_view text, std::u32string& out);

// UTF-8 decoded the way the setup decodes it: what is not valid UTF-8
// becomes U+FFFD instead of an error.
[[nodiscard]] std::wstring decodeUtf8AsTheSetupDoes(std::string_view text);

// A name as it can be shown on one line: bytes below 0x20 and 0x7F escaped.
[[nodiscard]] std::string printableName(std::string_view name);
