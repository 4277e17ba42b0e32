#pragma once
// Names as the Windows file systems tell them apart: NTFS and exFAT compare
// names without case, beyond ASCII too, and a Mac writes names decomposed.
#include <string>
#include <string_view>

namespace clip {

// The NFC form of a UTF-8 text. Text that is not valid UTF-8 comes back as it is.
std::string nfc(std::string_view utf8);

// The key under which two names count as one on NTFS or exFAT: full Unicode
// case folding of the NFC form ("Ä"/"ä", "Σ"/"σ"/"ς" give one key), again in
// NFC. Text that is not valid UTF-8 keeps its bytes, with only ASCII letters
// folded.
std::string fold_name(std::string_view utf8);

// The text with each byte that is not part of a valid UTF-8 character
// replaced by `replacement`: what a name becomes that a zip or settings file
// could not carry as text.
std::string valid_utf8(std::string_view text, char replacement);

// The longest start of `utf8` of at most `max_bytes` bytes that ends where a
// character ends: between two grapheme clusters (a base letter keeps its
// accents, a flag its two halves), or between two code points where no
// cluster ends early enough. Text that is not valid UTF-8 is cut after a
// whole sequence at least.
std::string_view cut_name(std::string_view utf8, std::size_t max_bytes);

}  // namespace clip
