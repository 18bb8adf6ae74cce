// A mail read back as the addressee's mail program reads it, through
// GMime: header values and addresses decoded, the body decoded from its
// transfer encoding.  The tests compare these with what the caller wrote.
#pragma once

#include <string>
#include <vector>

namespace kv::test {

struct ReadMail {
    std::string fromName, fromAddress;  // the first From address
    std::vector<std::string> to;        // the To addresses
    std::string subject;                // decoded, UTF-8
    std::string contentType;            // "text/plain"
    std::string charset;
    std::string transfer;               // as the header names it
    std::string text;                   // the body, decoded from its transfer encoding
    std::string returnPath;             // what a delivering transport recorded
};

// The first mail of bytes: a single mail, or a mailbox ("From " lines)
// when mbox is set.  False when GMime finds none.
bool ReadBackMail(const std::string& bytes, bool mbox, ReadMail& out);

}  // namespace kv::test
