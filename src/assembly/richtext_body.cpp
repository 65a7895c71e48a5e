// The translated richtext body: the buffer is sized once from the bound the
// translation keeps, and never grown; only the pages it fills are touched.
#include "assembly/richtext_body.h"

#include "core/byte_block.h"
#include "richtext/richtext_translation.h"

DecodedBody translate_richtext_body(const unsigned char* in, std::size_t size, bool transfer_decoded) {
    DecodedBody body;
    body.buffer = make_byte_block(richtext_translation_max(size) + 2);
    body.buffer[0] = '\n';
    body.buffer[1] = '\n';
    const std::size_t translated =
        size == 0 ? 0 : translate_richtext(in, size, body.buffer.get() + body.body_start);
    body.text.bytes = body.buffer.get();
    body.text.first = 0;
    body.text.last = body.body_start + static_cast<Pos>(translated) - 1;
    body.transfer_decoded = transfer_decoded;
    body.format = SourceFormat::richtext;
    return body;
}
