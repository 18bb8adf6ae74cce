// Reading what mail programs send into the board's PC character set.
//
// A mail comes as the mail program wrote it: encoded words in its header
// ("=?UTF-8?Q?...?="), a body in quoted-printable or base64, in any
// character set, often in several parts.  The board stores one byte per
// character of code page 437, so everything is decoded here, by GMime for
// the MIME structure and the transfer encodings and by iconv for the
// character sets, and each character is put into the PC set: a character
// the set lacks becomes its nearest ASCII (the letter without its accent,
// "'" for a typographic quote) or "?".
//
// A mail that needs none of it (no MIME encoding, no byte above 127) is
// left exactly as it came: the gateway posts it as it always did.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::server {

// Numbered texts of the mail import (sample/texts/470-mail.tsv), with
// their English words for a server that has no table.
inline constexpr int kTextAttachment = 790;  // %s %ld: a part not shown
inline constexpr int kTextUndecodable = 791;  // a mail shown as it came
inline constexpr int kTextNoCaller = 792;     // %s: a mail for nobody, kept for the sysop
std::string MailText(int n);

// A header value (the sender's, the subject) with its encoded words and any
// 8-bit bytes (UTF-8 when they are valid UTF-8, else Latin-1) read into the
// PC set; control characters become blanks.  A value with an encoded word
// that does not decode (a character outside its alphabet, bad padding) is
// taken as it came, and undecodable, when given, is set.
std::string DecodeHeaderText(std::string_view value, bool* undecodable = nullptr);
// Whether a header value holds anything DecodeHeaderText would change.
bool HeaderNeedsDecoding(std::string_view value);

// A text in a character set read into UTF-8.  An empty or US-ASCII charset
// is undeclared 8-bit: UTF-8 when the bytes are valid UTF-8, else Latin-1.
// Bytes the charset has no character for become U+FFFD.  False when iconv
// does not know the charset and the text is not plain ASCII.
bool CharsetToUtf8(std::string_view bytes, std::string_view charset, std::string& utf8);

// A UTF-8 text in the PC set, character by character (see above); bytes
// that are no UTF-8 are read as Latin-1.  Line ends and tabs stay; other
// control characters become blanks.
std::string Utf8ToPc(std::string_view utf8);

// The text of an HTML document: tags, scripts and style sheets gone,
// entities read, white space run together but where the layout breaks a
// line.  UTF-8 in and out.
std::string HtmlToText(std::string_view html);

enum class BodyReading {
    kAsItCame,    // a plain mail: the lines as they are
    kDecoded,     // the text part read and the other parts named
    kUndecodable, // the lines as they are, after a line saying so
};

// A mail's body lines (as the mailbox holds them, without line ends) read
// by its "Content-Type:" and "Content-Transfer-Encoding:" values (empty
// when the mail has none) into body pieces (WrapBodyLine), appended to
// pieces.  In a multipart mail the text is the first text/plain part (else
// the first text/html part, reduced to its text); every other part is
// named (file name and size) on a line of its own; the alternatives of
// the text shown are the same text and are not named.  A text part whose
// base64 or quoted-printable is damaged goes as it came, after the
// undecodable line (kUndecodable).
BodyReading DecodeMailBody(std::string_view contentType, std::string_view transferEncoding,
                           const std::vector<std::string>& lines, std::vector<std::string>& pieces);

}  // namespace kv::server
