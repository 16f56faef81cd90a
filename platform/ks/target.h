#pragma once
// What an open file of the framework names: a filter or a pin. Requests reach it through the file object's
// FsContext; the file holds one reference, which its close gives back.

#include <atomic>
#include <span>

#include "platform/ks/bag.h"

namespace ks {

class Filter;
class Pin;

class FileTarget {
  public:
    enum class Type { Filter, Pin };

    FileTarget(const FileTarget&) = delete;
    FileTarget& operator=(const FileTarget&) = delete;

    virtual Type TargetType() const = 0;
    // The driver's table for the object as it is now (after any KsEdit).
    virtual const KSAUTOMATION_TABLE* AutomationTable() const = 0;
    virtual std::span<const KSPROPERTY_SET> FrameworkSets() const = 0;
    // The control mutex its requests run under; null once the object no longer takes requests.
    virtual PKMUTEX ControlMutex() = 0;
    virtual NTSTATUS CloseFile(PIRP irp) = 0;

    void AddRef() noexcept { refs_.fetch_add(1); }
    void Release() noexcept {
        if (DropReference()) {
            Destroy();
        }
    }

    static FileTarget* FromFile(PFILE_OBJECT file);
    static FileTarget* FromIrp(PIRP irp);

  protected:
    FileTarget() = default;
    virtual ~FileTarget() = default;
    virtual void Destroy() noexcept = 0;
    // Drops one reference; true when it was the last.
    bool DropReference() noexcept { return refs_.fetch_sub(1) == 1; }

  private:
    std::atomic<int> refs_{1};
};

// Whether a format's GUIDs fall in a range's (GUID_NULL on either side is a wildcard).
bool GuidMatches(const GUID& format, const GUID& range);
bool FormatMatchesRange(const KSDATAFORMAT& format, const KSDATARANGE& range);

}  // namespace ks
