#include "entry_names.h"

#include <cctype>

namespace {

bool isReservedDeviceName(std::string_view component) {
  std::string stem(component.substr(0, component.find('.')));
  while (!stem.empty() && stem.back() == ' ')
    stem.pop_back();
  for (char& c : stem)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
    return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// One UTF-8 sequence at `text[i]`: its code point and length, or false.
bool decodeOne(std::string_view text, std::size_t i, char32_t& c, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  int extra = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    c = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, c = lead & 0x07, least = 0x10000;
  } else {
    return false;
  }
  if (text.size() - i - 1 < static_cast<std::size_t>(extra))
    return false;
  for (int k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80)
      return false;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    return false;
  length = 1 + static_cast<std::size_t>(extra);
  return true;
}

} // namespace

std::string nameFaultText(NameFault fault) {
  switch (fault) {
  case NameFault::None:
    return "the name is accepted";
  case NameFault::Empty:
    return "the name is empty";
  case NameFault::DotDot:
    return "the name contains \"..\"";
  case NameFault::LeadingSlash:
    return "the name begins with '/'";
  case NameFault::Colon:
    return "the name contains ':'";
  case NameFault::ControlCharacter:
    return "the name contains a control character";
  case NameFault::TemporaryClash:
    return "the name is another file's name plus \".new\", the temporary file the setup "
           "writes that later file through";
  }
  return "the name is refused";
}

std::string nameFault(std::string_view component) {
  std::u32string decoded;
  if (!component.empty() && !decodeUtf8(component, decoded))
    return "the name is not valid UTF-8";
  if (const NameFault fault = entryNameFault(component); fault != NameFault::None)
    return nameFaultText(fault) + ", which the setup refuses";
  for (const char c : component)
    if (std::string_view("<>\"\\|?*").find(c) != std::string_view::npos)
      return std::string("the name contains '") + c + "', which Windows does not allow";
  if (component.back() == '.' || component.back() == ' ')
    return "the name ends in a dot or a space, which Windows strips";
  if (isReservedDeviceName(component))
    return "the name is a device name on Windows";
  return {};
}

bool decodeUtf8(std::string_view text, std::u32string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t length = 0;
    if (!decodeOne(text, i, c, length))
      return false;
    out.push_back(c);
    i += length;
  }
  return true;
}

std::wstring decodeUtf8AsTheSetupDoes(std::string_view text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t length = 0;
    if (decodeOne(text, i, c, length)) {
      out.push_back(static_cast<wchar_t>(c));
      i += length;
    } else {
      out.push_back(L'\uFFFD');
      ++i;
    }
  }
  return out;
}

std::string printableName(std::string_view name) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      shown += {'\\', 'x', Hex[byte >> 4], Hex[byte & 15]};
    else
      shown += c;
  }
  return shown;
}
