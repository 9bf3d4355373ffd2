// The per-operation interface checksums.
#include "bindings/src/exports/export.h"
#include "bindings/src/hostlink/checksums.h"

#define STACKVET_CHECKSUM_EXPORT(symbol, value) \
  STACKVET_EXPORT std::uint16_t symbol() { return value; }
STACKVET_HOSTLINK_CHECKSUMS(STACKVET_CHECKSUM_EXPORT)
