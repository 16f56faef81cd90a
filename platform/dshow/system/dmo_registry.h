#pragma once
// Registered media objects: HKCR\DirectShow\MediaObjects\{clsid} holds the name (default value) and the
// types taken and given ("InputTypes", "OutputTypes": arrays of major type and subtype pairs);
// ...\MediaObjects\Categories\{category}\{clsid} lists it in a category.

#include <vector>

#include "platform/dshow/system/device_catalog.h"

namespace dshow::detail {

// The decoders of the video and audio decoder categories as mapper candidates: each binds to a DMO wrapper
// initialised with the object, and matches by the types the object registered. Entries with a malformed
// name or type list are skipped.
std::vector<CatalogEntry> DmoDecoderEntries();

}  // namespace dshow::detail
