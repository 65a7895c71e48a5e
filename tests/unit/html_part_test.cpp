// The text/html part: the document frame and its title, the body loop over
// line feeds, escapes, block tags, flush tags and font tags, and bodies that
// end where a tag or a color parameter is still incomplete.
#include "html/html_part.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "assembly/convert_message.h"
#include "enriched/enriched_tags.h"
#include "part_writers.h"
#include "support.h"

namespace {

using namespace std::string_view_literals;

const std::string FRAME_OPEN =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/PR-html40/strict.dtd\">\n"
    "<!-- Converted from text/enriched to text/html by Tavelmor (V1.2, 1998-03-15, "
    "Tavelmor Authors, tavelmor@example.org) -->\n"
    "<HTML>\n<HEAD>\n<TITLE>";
const std::string BODY_OPEN = "</TITLE>\n</HEAD>\n<BODY>\n<FONT SIZE=\"3\" COLOR=\"#000000\">\n<P>";
const std::string FRAME_CLOSE = "\n</FONT>\n</BODY>\n</HTML>\n";

// What a message with this header block (its empty line included) and a
// given title gives, up to and including the frame's "<P>".
std::string document_open(std::string_view header_out, std::string_view title) {
    return std::string(header_out) + FRAME_OPEN + std::string(title) + BODY_OPEN;
}

// Renders `body` after a one-line header and returns what stands between the
// frame's "<P>" and its closing text, or a note on what is wrong with the frame.
std::string render_html_body(std::string_view body) {
    const std::string message = "X: y\n\n" + std::string(body);
    const std::string written = without_part_header(capture(write_html_part, message));
    const std::string open = document_open("", "");
    if (written.compare(0, open.size(), open) != 0) return "(frame opening differs) " + written;
    if (written.size() < open.size() + FRAME_CLOSE.size() ||
        written.compare(written.size() - FRAME_CLOSE.size(), FRAME_CLOSE.size(), FRAME_CLOSE) != 0) {
        return "(frame closing differs) " + written;
    }
    return written.substr(open.size(), written.size() - open.size() - FRAME_CLOSE.size());
}

struct BodyCase {
    std::string_view body;
    std::string_view want;
};

std::ostream& operator<<(std::ostream& os, const BodyCase& c) {
    os << '"';
    for (const unsigned char ch : c.body) {
        if (ch == '\n') {
            os << "\\n";
        } else if (ch < 0x20 || ch >= 0x7f) {
            os << "\\x"
               << "0123456789abcdef"[ch >> 4] << "0123456789abcdef"[ch & 15];
        } else {
            os << ch;
        }
    }
    return os << '"';
}

class HtmlBody : public testing::TestWithParam<BodyCase> {};

TEST_P(HtmlBody, renders) { EXPECT_EQ(render_html_body(GetParam().body), GetParam().want); }

constexpr BodyCase BODY_CASES[] = {
    // line feeds: a blank, a break, a new paragraph
    {"a\nb", "a b</P>\n"},
    {"a\n\nb", "a<BR>\nb</P>\n"},
    {"a\n\n\nb", "a</P>\n<P>b</P>\n"},
    {"a\n\n\n\n\nb", "a</P>\n<P>b</P>\n"},
    {"Hello", "Hello</P>\n"},
    {"Hello\n", "Hello</P>\n"},
    {"Hello\n\n", "Hello<BR>\n"},
    {"Hello\n\n\n", "Hello</P>\n<P>"},
    {"\n", "</P>\n"},
    {"", ""},
    // escapes: "<<", ">" and "&", whatever the sender meant by them
    {"a<<b", "a&lt;b</P>\n"},
    {"a > b", "a &gt; b</P>\n"},
    {"a & b \"c\"", "a &amp; b \"c\"</P>\n"},
    {"AT&T", "AT&amp;T</P>\n"},
    {"if (a && b)", "if (a &amp;&amp; b)</P>\n"},
    {"(&lt;&gt;) &copy;", "(&amp;lt;&amp;gt;) &amp;copy;</P>\n"},
    {"&<<&>&", "&amp;&lt;&amp;&gt;&amp;</P>\n"},
    {"a&\nb&\n\nc&\n\n\n&", "a&amp; b&amp;<BR>\nc&amp;</P>\n<P>&amp;</P>\n"},
    {"<nofill>x && y\n&lt;</nofill>", "\n<PRE>x &amp;&amp; y\n&amp;lt;</PRE>\n</P>\n"},
    {"<bold>R&D</bold>", "<B>R&amp;D</B></P>\n"},
    {"<param>&amp;</param>&", "&amp;</P>\n"},
    {"<<<<>>", "&lt;&lt;&gt;&gt;</P>\n"},
    // prefix matching, and the one byte after the name
    {"<boldface>x", "<B>ace&gt;x</P>\n"},
    {"<bold >x", "<B>&gt;x</P>\n"},
    {"<BOLD>a<Bold>b<bOlD>", "<B>a<B>b<B></P>\n"},
    // unrecognised tags are dropped through their ">"
    {"<x-tag>a</x-tag>", "a</P>\n"},
    {"a < b > c", "a  c</P>\n"},
    {"<x\ny>z", "z</P>\n"},
    {"<a<<b>c", "c</P>\n"},
    {"<param>x</param><x-tag><param>hidden</param></x-tag>y", "y</P>\n"},
    // param text is hidden; line feeds, "<<" and tags are not
    {"<param>hidden</param>shown", "shown</P>\n"},
    {"<param>a\nb</param>", " </P>\n"},
    {"<param>x>y<<z</param>", "&lt;</P>\n"},
    {"<param>a<bold>b</param>c", "<B>c</P>\n"},
    {"</param>a<param>b", "ab</P>\n"},
    {"<param><param>a</param>b</param>c", "c</P>\n"},
    // block elements
    {"<center>c</center>", "<CENTER>c</CENTER></P>\n"},
    {"<excerpt>\nq\n</excerpt>\n", "<BLOCKQUOTE> q </BLOCKQUOTE></P>\n"},
    {"<nofill>a\n\nb > c</nofill>", "\n<PRE>a\n\nb &gt; c</PRE>\n</P>\n"},
    {"<nofill>a<nofill>b</nofill>c</nofill>", "\n<PRE>ab<BR>\nc</PRE>\n</P>\n"},
    {"</nofill>a\nb<nofill>c", "a bc</P>\n"},
    {"<nofill>x\n", "\n<PRE>x\n"},
    {"<nofill><bold>a</bold></nofill>", "\n<PRE>a</PRE>\n</P>\n"},
    {"<nofill><param>a\nb</param>c\n\n\nd", "\n<PRE>c\n\n\nd</P>\n"},
    {"<nofill><center>a</center><excerpt></nofill>", "\n<PRE><CENTER>a</CENTER><BLOCKQUOTE></PRE>\n</P>\n"},
    // flush tags owe a break to the next byte when they stand inside a line
    {"a<flushleft>b</flushleft>c", "a<BR>b<BR>c</P>\n"},
    {"one\n<flushleft>\ntwo", "one  two</P>\n"},
    {"x<flushright>\ny", "x y</P>\n"},
    {"<flushboth>y", "y</P>\n"},
    {"x<flushleft><flushright>y", "x<BR><BR>y</P>\n"},
    {"x<flushleft><bold>y", "x<BR><B>y</P>\n"},
    {"x<FlushBoth>y</FLUSHBOTH>z", "x<BR>y<BR>z</P>\n"},
    {"x</flushright>y", "x<BR>y</P>\n"},
    {"x<flushleft>y\nz", "x<BR>y z</P>\n"},
    {"x<flushleft>\n\ny", "x<BR>\ny</P>\n"},
    {"x<flushleft>y<flushleft>\nz", "x<BR>y z</P>\n"},
    {"x<flushleft><param>p</param>y", "x<BR>y</P>\n"},
    {"x<flushleft>a\n", "x<BR>a</P>\n"},
    {"<nofill>a<flushleft>b</nofill>\nc", "\n<PRE>ab</PRE>\n<BR>c</P>\n"},
    {"<nofill>a<flushleft>b</nofill>\n\nc", "\n<PRE>ab</PRE>\n<BR>\n<BR>c</P>\n"},
    {"<nofill>a<flushleft>b</nofill>\n\n\nc", "\n<PRE>ab</PRE>\n</P>\n<P><BR>c</P>\n"},
    {"<nofill>a<flushleft>b</nofill>x", "\n<PRE>ab</PRE>\n<BR>x</P>\n"},
    {"a<flushleft>", "a</P>\n"},
    {"a<flushleft>b\n", "a<BR>b</P>\n"},
    {"a<flushleft>\n", "a</P>\n"},
    // the worked paragraph
    {"Tom & Jerry\n\n<bold>Note:</bold> a<<b\nc\n\n\nnew <center>C</center>\n",
     "Tom &amp; Jerry<BR>\n<B>Note:</B> a&lt;b c</P>\n<P>new <CENTER>C</CENTER></P>\n"},
    // other bytes go through unchanged, or not at all between param tags
    {"\t\r\0\x80\xff"sv, "\t\r\0\x80\xff</P>\n"sv},
    {"a\r\nb", "a\r b</P>\n"},
    {"<param>\t\r\0\x80\xff</param>z"sv, "z</P>\n"},
};

INSTANTIATE_TEST_SUITE_P(edge_cases, HtmlBody, testing::ValuesIn(BODY_CASES), NameBy<&BodyCase::body>());

// Font tags inside the body: the emphasis elements, the FONT element that a
// change of size or color replaces, and what nofill keeps out.
constexpr BodyCase FONT_BODY_CASES[] = {
    {"<bold>x</bold>", "<B>x</B></P>\n"},
    {"<bold>a<bold>b</bold>c</bold>d", "<B>a<B>b</B>c</B>d</P>\n"},
    {"</bold>a<bold>b", "</B>a<B>b</P>\n"},
    {"<fixed>x</fixed>", "<TT>x</TT></P>\n"},
    {"<bold><bold><bigger>x", "<B><B></B></FONT><FONT SIZE=\"4\" COLOR=\"#000000\"><B>x</P>\n"},
    {"<italic><underline><fixed><bold><bigger>x",
     "<I><U><TT><B></B></I></U></TT></FONT><FONT SIZE=\"4\" COLOR=\"#000000\"><TT><U><I><B>x</P>\n"},
    {"<color><param>red</param>text</color>",
     "</FONT><FONT SIZE=\"3\" COLOR=\"#FF0000\">text</FONT><FONT SIZE=\"3\" COLOR=\"#000000\"></P>\n"},
    {"<COLOR><PARAM>Yellow</PARAM>x", "</FONT><FONT SIZE=\"3\" COLOR=\"#FFFF00\">x</P>\n"},
    {"<color><param> b l u e </param>x", "</FONT><FONT SIZE=\"3\" COLOR=\"#0000FF\">x</P>\n"},
    {"<color>junk<param>green</param>x", "</FONT><FONT SIZE=\"3\" COLOR=\"#00FF00\">x</P>\n"},
    {"<bold><color><param>red</param>x</color></bold>",
     "<B></B></FONT><FONT SIZE=\"3\" COLOR=\"#FF0000\"><B>x</B></FONT><FONT SIZE=\"3\" "
     "COLOR=\"#000000\"><B></B></P>\n"},
    {"<bigger><color><param>blue</param>x</color>y",
     "</FONT><FONT SIZE=\"4\" COLOR=\"#000000\"></FONT><FONT SIZE=\"4\" COLOR=\"#0000FF\">x</FONT><FONT "
     "SIZE=\"4\" COLOR=\"#000000\">y</P>\n"},
    {"<nofill><bigger>a</nofill><bold>b", "\n<PRE>a</PRE>\n<B>b</P>\n"},
    {"<nofill><color><param>red</param>a</color></nofill>b<bigger>c",
     "\n<PRE>a</PRE>\nb</FONT><FONT SIZE=\"4\" COLOR=\"#000000\">c</P>\n"},
    {"<color><param>red</param><nofill></color></nofill>x<bigger>y",
     "</FONT><FONT SIZE=\"3\" COLOR=\"#FF0000\">\n<PRE></PRE>\nx</FONT><FONT SIZE=\"4\" "
     "COLOR=\"#000000\">y</P>\n"},
    // the color parameter's line feeds are consumed with it
    {"<color><param>red\n\n</param>x\ny", "</FONT><FONT SIZE=\"3\" COLOR=\"#000000\">x y</P>\n"},
    // an owed break goes out at the "<" of a color tag, before its change
    {"a<flushleft><color><param>red</param>b", "a<BR></FONT><FONT SIZE=\"3\" COLOR=\"#FF0000\">b</P>\n"},
    // fourteen kept bytes: the fifteenth digit would have made blue FF
    {"<color><param>0000,0000,00ffff</param>x", "</FONT><FONT SIZE=\"3\" COLOR=\"#000001\">x</P>\n"},
    // neither a name nor three fields: black
    {"<color><param>orange</param>x", "</FONT><FONT SIZE=\"3\" COLOR=\"#000000\">x</P>\n"},
};

INSTANTIATE_TEST_SUITE_P(font_tags, HtmlBody, testing::ValuesIn(FONT_BODY_CASES), NameBy<&BodyCase::body>());

// A body that ends inside a tag, or inside a color capture, shows nothing
// from that "<" on; the frame still closes. A tag whose name is complete is
// carried out even when its ">" is missing.
constexpr BodyCase ENDS_INSIDE_CASES[] = {
    {"a<", "a</P>\n"},
    {"a<bo", "a</P>\n"},
    {"a</FLUSHRIGH", "a</P>\n"},
    {"a<x-unknown", "a</P>\n"},
    {"a<x\n\nb", "a</P>\n"},
    {"a<b", "a</P>\n"},
    {"a\n<", "a </P>\n"},
    {"a<bold", "a<B></P>\n"},
    {"a<center", "a<CENTER></P>\n"},
    {"a<nofill", "a\n<PRE></P>\n"},
    {"a<param", "a</P>\n"},
    {"a<color", "a</P>\n"},
    {"a<color>", "a</P>\n"},
    {"a<color><param>red", "a</P>\n"},
    {"a<color><param>red<", "a</P>\n"},
    {"a<color><param>red</param", "a</P>\n"},
    {"a<color><param>red</param>", "a</FONT><FONT SIZE=\"3\" COLOR=\"#FF0000\"></P>\n"},
    // the frame closes the paragraph only when the body's last byte is not a
    // line feed, as after a nofill left open
    {"<bigger>a<color><param>red\n", "</FONT><FONT SIZE=\"4\" COLOR=\"#000000\">a"},
    {"a<x\n", "a"},
};

INSTANTIATE_TEST_SUITE_P(ends_inside_a_tag, HtmlBody, testing::ValuesIn(ENDS_INSIDE_CASES),
                         NameBy<&BodyCase::body>());

// Runs of ordinary bytes go out in blocks: a special byte is found wherever
// it stands in the run, and bytes that differ from "<", ">", "&" and the line
// feed in one bit only are not taken for them.
TEST(HtmlBody, findsEverySpecialByteWhereverItStands) {
    const std::string filler = "\xbc\xbe\x8a\xa6=:\x0b|~abcdefghijklmnopqrstuvwxyz";
    for (std::size_t before = 0; before < 20; ++before) {
        for (const char special : {'>', '\n', '<', '&'}) {
            const std::string head = filler.substr(0, before);
            const std::string tail = filler.substr(before);
            std::string body = head + special + tail;
            std::string want = head;
            if (special == '>') want += "&gt;" + tail + "</P>\n";
            if (special == '&') want += "&amp;" + tail + "</P>\n";
            if (special == '\n') want += " " + tail + "</P>\n";
            if (special == '<') {
                body = head + "<<" + tail;
                want += "&lt;" + tail + "</P>\n";
            }
            EXPECT_EQ(render_html_body(body), want) << before << " " << int(special);
        }
    }
}

TEST(HtmlBody, insideNofillLineFeedsRunWithTheText) {
    const std::string line(37, 'x');
    const std::string text = line + "\n" + line + "\n\n\n" + line;
    EXPECT_EQ(render_html_body("<nofill>" + text + "</nofill>"), "\n<PRE>" + text + "</PRE>\n</P>\n");
}

// Every prefix of every tag name, as the body's last bytes, right against
// the end of readable memory: nothing past `last` is read, and nothing is
// written from the "<" on unless the whole name is there.
TEST(HtmlBody, noReadPastTheEndOfABodyThatEndsInsideATag) {
    for (const EnrichedTagName& tag : ENRICHED_TAGS) {
        const std::string_view name = tag.name;
        for (std::size_t n = 0; n < name.size(); ++n) {
            EXPECT_EQ(render_html_body("x<" + std::string(name.substr(0, n))), "x</P>\n") << name << " " << n;
        }
        // the whole name, with and without the byte after it
        const std::string whole = render_html_body("x<" + std::string(name));
        EXPECT_EQ(whole.substr(0, 1), "x") << name;
        EXPECT_EQ(render_html_body("x<" + std::string(name) + ">"), whole) << name;
    }
}

const std::string_view SUBJECT_HEADER = "Subject:  R&D <news>  \nContent-Type: text/enriched\n\n";

TEST(HtmlDocument, titleIsTheSubjectEscaped) {
    const std::string message = std::string(SUBJECT_HEADER) + "<bold>Hi</bold>\n";
    EXPECT_EQ(capture(write_html_part, message),
              document_open(HTML_ASCII_HEADER, "R&amp;D &lt;news&gt;") + "<B>Hi</B></P>\n" + FRAME_CLOSE);
}

struct DocumentCase {
    std::string_view message;
    std::string_view want;  // without the frame's opening through the title
};

std::ostream& operator<<(std::ostream& os, const DocumentCase& c) { return os << c.message; }

class HtmlDocument : public testing::TestWithParam<DocumentCase> {};

TEST_P(HtmlDocument, isThisDocument) {
    const std::string written = capture(write_html_part, GetParam().message);
    const auto at = written.find(FRAME_OPEN);
    ASSERT_NE(at, std::string::npos) << written;
    EXPECT_EQ(written.substr(at + FRAME_OPEN.size()), GetParam().want);
}

// The part's own header comes first; what follows it is the document, and
// `want` holds it from the title on.
constexpr DocumentCase DOCUMENT_CASES[] = {
    {"X: y\n\n",
     "</TITLE>\n</HEAD>\n<BODY>\n<FONT SIZE=\"3\" COLOR=\"#000000\">\n<P>\n</FONT>\n</BODY>\n</HTML>\n"},
    {"Subject: Tab\there  \n\nx",
     "Tab\there</TITLE>\n</HEAD>\n<BODY>\n<FONT SIZE=\"3\" "
     "COLOR=\"#000000\">\n<P>x</P>\n\n</FONT>\n</BODY>\n</HTML>\n"},
    {"Subject:   \n\nx",
     "</TITLE>\n</HEAD>\n<BODY>\n<FONT SIZE=\"3\" "
     "COLOR=\"#000000\">\n<P>x</P>\n\n</FONT>\n</BODY>\n</HTML>\n"},
    {"\n\nx",
     "</TITLE>\n</HEAD>\n<BODY>\n<FONT SIZE=\"3\" "
     "COLOR=\"#000000\">\n<P>x</P>\n\n</FONT>\n</BODY>\n</HTML>\n"},
    // no empty line: all header, an empty body, whatever the last byte
    {"Subject: only",
     "only</TITLE>\n</HEAD>\n<BODY>\n<FONT SIZE=\"3\" COLOR=\"#000000\">\n<P>\n</FONT>\n</BODY>\n</HTML>\n"},
    {"Subject: only\n",
     "only</TITLE>\n</HEAD>\n<BODY>\n<FONT SIZE=\"3\" COLOR=\"#000000\">\n<P>\n</FONT>\n</BODY>\n</HTML>\n"},
    {"", "</TITLE>\n</HEAD>\n<BODY>\n<FONT SIZE=\"3\" COLOR=\"#000000\">\n<P>\n</FONT>\n</BODY>\n</HTML>\n"},
    // a flush tag at the body's start looks back at the empty line
    {"\n\n<flushleft>x",
     "</TITLE>\n</HEAD>\n<BODY>\n<FONT SIZE=\"3\" "
     "COLOR=\"#000000\">\n<P>x</P>\n\n</FONT>\n</BODY>\n</HTML>\n"},
    // the title cannot close its element: '&', '<' and '>' are escaped, nothing else
    {"Subject: hi</TITLE><SCRIPT>alert(1)</SCRIPT><TITLE>\n\n",
     "hi&lt;/TITLE&gt;&lt;SCRIPT&gt;alert(1)&lt;/SCRIPT&gt;&lt;TITLE&gt;</TITLE>\n</HEAD>\n<BODY>\n"
     "<FONT SIZE=\"3\" COLOR=\"#000000\">\n<P>\n</FONT>\n</BODY>\n</HTML>\n"},
    {"Subject: R&D &amp; <b>\"q\"' \xe9\n\n",
     "R&amp;D &amp;amp; &lt;b&gt;\"q\"' \xe9</TITLE>\n</HEAD>\n<BODY>\n<FONT SIZE=\"3\" "
     "COLOR=\"#000000\">\n<P>\n</FONT>\n</BODY>\n</HTML>\n"},
    {"Subject: <<>>&\n\n",
     "&lt;&lt;&gt;&gt;&amp;</TITLE>\n</HEAD>\n<BODY>\n<FONT SIZE=\"3\" "
     "COLOR=\"#000000\">\n<P>\n</FONT>\n</BODY>\n</HTML>\n"},
    {"Subject: a>",
     "a&gt;</TITLE>\n</HEAD>\n<BODY>\n<FONT SIZE=\"3\" COLOR=\"#000000\">\n<P>\n</FONT>\n</BODY>\n</HTML>\n"},
};

INSTANTIATE_TEST_SUITE_P(frames, HtmlDocument, testing::ValuesIn(DOCUMENT_CASES),
                         NameBy<&DocumentCase::message>());

// The converted message of the greeting example, with its HTML document.
TEST(HtmlDocument, convertedMessageCarriesTheDocument) {
    const std::string message =
        "MIME-Version: 1.0\nSubject: Greetings\nContent-Type: text/enriched; charset=us-ascii\n\n"
        "Hello, enriched world\n";
    const std::string boundary = PART_BOUNDARY;
    const std::string header = "MIME-Version: 1.0\nSubject: Greetings\n";
    const std::string html_part = std::string(HTML_ASCII_HEADER) + FRAME_OPEN + "Greetings" + BODY_OPEN +
                                  "Hello, enriched world</P>\n" + FRAME_CLOSE;
    const std::string want =
        header + "Content-Type: multipart/alternative; boundary=" + boundary +
        "; charset=us-ascii\nX-Filtered: Converted from text/enriched to multipart/alternative by Tavelmor "
        "(V1.2, 1998-03-15, Tavelmor Authors <tavelmor@example.org>)\n\n" +
        "\n--" + boundary + "\n" + capture(write_plain_part, message) + "\n--" + boundary + "\n" + html_part +
        "\n--" + boundary + "\n" + message + "\n--" + boundary + "--\n";

    EXPECT_EQ(capture(write_html_part, message), html_part);
    EXPECT_EQ(capture([](OutStream& out, const MessageText& m) { convert_whole(out, m, false); }, message),
              want);
}

}  // namespace
