// The board's PC text in the forms an Internet mail carries it.
//
// Every text of the board is in the PC set; a mail program reads only what
// the mail names.  So the body leaves as UTF-8 under a MIME header that says
// so, and a header value with letters beyond ASCII (a caller's name, a
// subject) leaves as RFC 2047 encoded words, which mail programs show as
// the letters again.  Plain ASCII stays as it is wherever it is safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::post {

// A header value from the board's text: as it stands when it is plain ASCII
// that no reader takes for an encoded word, else UTF-8 "Q" encoded words of
// at most 75 characters, folded with "\n " between them.  used is how much
// of the first line comes before the value ("Subject: " is 9), so that no
// line of the header passes 76 characters.
std::string HeaderWords(std::string_view pcText, size_t used);

// The value of a "To:" header for a recipient as the board stores it: an
// address, perhaps followed by a name in parentheses ("a@b.org (Jörg)", as
// imported mail stores its sender).  The address stays as it is; a name
// with letters beyond ASCII becomes encoded words inside the parentheses,
// where readers decode them.
std::string AddressHeader(std::string_view pcText);

// A body as the mail carries it, from UTF-8 bytes: unchanged under "7bit"
// when every line is short plain ASCII that no transport takes for
// anything else, otherwise "quoted-printable", which keeps every line short
// and 7-bit whatever the text holds.
struct EncodedBody {
    const char* transfer;  // the Content-Transfer-Encoding
    std::string text;
};
EncodedBody EncodeBody(std::string_view bytes);

// Quoted-printable of bytes whose lines end with '\n': lines of at most 76
// characters (soft breaks "=" where a line is longer), every byte outside
// printable ASCII, '=' and a blank ending a line as "=XX"; a line that is a
// lone "." or begins "From " has its first character encoded too, so that
// neither a transport's end of data nor a mailbox's separator meets it.
std::string QuotedPrintable(std::string_view bytes);

}  // namespace kv::post
