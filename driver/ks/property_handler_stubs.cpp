// Property handlers whose sets are still to come: each answers STATUS_NOT_IMPLEMENTED until its set is built.

#include "driver/ks/property_handlers.h"

namespace zq2avs {

#define ZQ2_STUB_HANDLER(name)                  \
    NTSTATUS name(PIRP, PKSIDENTIFIER, PVOID) { \
        return STATUS_NOT_IMPLEMENTED;          \
    }

ZQ2_CAPTURE_HANDLERS(ZQ2_STUB_HANDLER)
ZQ2_ANALOG_HANDLERS(ZQ2_STUB_HANDLER)

}  // namespace zq2avs
