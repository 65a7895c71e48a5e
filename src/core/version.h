// The version line and author credit that the usage text, the X-Filtered
// field and the HTML comment carry.
#pragma once

inline constexpr char VERSION_TEXT[] = "V1.2, 1998-03-15";
inline constexpr char AUTHOR_CREDIT[] = "Tavelmor Authors <tavelmor@example.org>";
// The HTML comment's form: name with entities where needed, a comma, the
// address without angle brackets.
inline constexpr char AUTHOR_CREDIT_HTML[] = "Tavelmor Authors, tavelmor@example.org";
