// The text/plain part. The body renderer is not written yet: the part holds
// its header and an empty body.
#include "plain/plain_part.h"

#include "mime/header_pass.h"

void write_plain_part(OutStream& out, const MessageText& m) {
    header_pass(out, m, HeaderVariant::plain, "");
}
