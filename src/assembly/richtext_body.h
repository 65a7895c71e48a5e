// A text/richtext body as the parts render it: translated into enriched
// text once, in a buffer of its own, so that every renderer reads it as it
// reads an enriched body.
#pragma once

#include <cstddef>

#include "assembly/transfer_decoding.h"

// The richtext body [in, in + size) (lines ending in LF) translated, behind
// the header's empty line, in a buffer of at most twice its size and those
// two bytes. `transfer_decoded`: [in, in + size) is itself a copy decoded
// from a transfer encoding, so the parts' headers say 8bit.
DecodedBody translate_richtext_body(const unsigned char* in, std::size_t size, bool transfer_decoded);
