#pragma once
// What the system renderers offer beyond the published interfaces: counts for the thin audio renderers.

#include "platform/dshow/dshow.h"

// Bytes of PCM an audio renderer has rendered since it was last stopped.
struct COM_INTERFACE(IRenderedAudio, IUnknown, "{5E1A7B20-3F9C-4D6E-8A41-0C2B9D7E6F40}") {
    virtual LONGLONG BytesRendered() = 0;
    virtual LONGLONG SamplesRendered() = 0;
};
