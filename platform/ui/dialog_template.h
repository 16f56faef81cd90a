#pragma once
// Builds in-memory dialog templates (DLGTEMPLATE with its items) in code: what a resource compiler would
// produce for a DIALOG statement, used by message boxes and by tests.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/winuser.h"

namespace uiext {

// Predefined control classes by ordinal.
enum class ControlClass : WORD { Button = 0x0080, Edit = 0x0081, Static = 0x0082 };

class DialogTemplateBuilder {
  public:
    DialogTemplateBuilder(DWORD style, short x, short y, short cx, short cy, const std::string& caption,
                          DWORD exStyle = 0);
    // The dialog's font (DS_SETFONT); before the first control.
    DialogTemplateBuilder& Font(WORD pointSize, const std::string& face);
    DialogTemplateBuilder& Add(ControlClass cls, const std::string& text, WORD id, DWORD style, short x,
                               short y, short cx, short cy, DWORD exStyle = 0);
    DialogTemplateBuilder& Add(const std::string& className, const std::string& text, WORD id, DWORD style,
                               short x, short y, short cx, short cy, DWORD exStyle = 0);
    // The finished template (DWORD aligned); valid while the builder lives and is not changed.
    const DLGTEMPLATE* Get();
    std::size_t Size() const { return bytes_.size() * sizeof(std::uint32_t); }

  private:
    void Words(const std::vector<WORD>& words);
    std::vector<WORD> words_;
    std::vector<std::uint32_t> bytes_;
    WORD count_ = 0;
};

// UTF-8 to the 16-bit characters of a template, and back.
std::vector<WORD> ToTemplateText(const std::string& text);
std::string FromTemplateText(const WORD* text, std::size_t count);

}  // namespace uiext
