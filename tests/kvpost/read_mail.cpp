/*
 * Parses a single mail, or the first mail of an mbox byte string, with GMime and copies into a
 * ReadMail the decoded From, To, Subject and Return-path, the body's media type, charset and
 * transfer-encoding header, and the body decoded from that encoding. Two local helpers turn
 * GMime's possibly-null strings and address objects into std::string. GMime is initialised once,
 * on the first call, before any parsing.
 */
#include "tests/kvpost/read_mail.h"

#include <gmime/gmime.h>

namespace kv::test {
namespace {

// GMime returns null for an absent name, header or parameter, which this turns into an empty
// string.
std::string Text(const char* s) { return s != nullptr ? s : ""; }

// Only a mailbox address has an addr-spec; for a group address the result is empty.
std::string Mailbox(InternetAddress* a) {
    return INTERNET_ADDRESS_IS_MAILBOX(a) ? Text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))) : "";
}

}  // namespace

bool ReadBackMail(const std::string& bytes, bool mbox, ReadMail& out) {
    // A function-local static runs its initialiser exactly once, even with concurrent callers, so
    // g_mime_init is never repeated across the test cases.
    static bool ready = [] {
        g_mime_init();
        return true;
    }();
    (void)ready;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    g_mime_parser_set_format(parser, mbox ? GMIME_FORMAT_MBOX : GMIME_FORMAT_MESSAGE);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    // When nothing parses, out is left as the caller passed it.
    if (message == nullptr) return false;

    // Reset first, so that a field this mail lacks reads empty instead of keeping a value from an
    // earlier read into the same object.
    out = ReadMail{};
    InternetAddressList* from = g_mime_message_get_from(message);
    // Only the first From address is taken; further ones are ignored.
    if (from != nullptr && internet_address_list_length(from) > 0) {
        InternetAddress* a = internet_address_list_get_address(from, 0);
        out.fromName = Text(internet_address_get_name(a));
        out.fromAddress = Mailbox(a);
    }
    InternetAddressList* to = g_mime_message_get_to(message);
    for (int i = 0; to != nullptr && i < internet_address_list_length(to); ++i)
        out.to.push_back(Mailbox(internet_address_list_get_address(to, i)));
    out.subject = Text(g_mime_message_get_subject(message));
    out.returnPath = Text(g_mime_object_get_header(GMIME_OBJECT(message), "Return-path"));

    GMimeObject* body = g_mime_message_get_mime_part(message);
    // Only a single leaf part is examined; for a multipart body the content fields and text stay
    // empty.
    if (body != nullptr && GMIME_IS_PART(body)) {
        GMimeContentType* type = g_mime_object_get_content_type(body);
        out.contentType = Text(g_mime_content_type_get_media_type(type)) + "/" +
                          Text(g_mime_content_type_get_media_subtype(type));
        out.charset = Text(g_mime_content_type_get_parameter(type, "charset"));
        out.transfer = Text(g_mime_object_get_header(body, "Content-Transfer-Encoding"));
        if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(body))) {
            GMimeStream* decoded = g_mime_stream_mem_new();
            // Writing the data wrapper to a stream undoes the transfer encoding, so "caf=C3=A9"
            // arrives here as the bytes C3 A9.
            g_mime_data_wrapper_write_to_stream(content, decoded);
            GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded));
            out.text.assign(reinterpret_cast<const char*>(array->data), array->len);
            g_object_unref(decoded);
            // In a mailbox the empty line before the next "From " line (or
            // the end) belongs to the mailbox, not to the mail.
            if (mbox && out.text.ends_with("\n\n")) out.text.pop_back();
        }
    }
    g_object_unref(message);
    return true;
}

}  // namespace kv::test
