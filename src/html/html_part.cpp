// The text/html part. The document renderer is not written yet: the part
// holds its header and an empty body.
#include "html/html_part.h"

#include "mime/header_pass.h"

void write_html_part(OutStream& out, const MessageText& m) {
    header_pass(out, m, HeaderVariant::html, "");
}
