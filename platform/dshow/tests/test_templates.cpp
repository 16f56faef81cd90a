// The class templates of the test program, as every module built on the base classes defines them.

#include "platform/dshow/tests/test_templates.h"

namespace dshow_test {
int g_widgetAttaches = 0;
int g_widgetDetaches = 0;

void WidgetInit(BOOL loading, const CLSID*) {
    ++(loading ? g_widgetAttaches : g_widgetDetaches);
}
}  // namespace dshow_test

CFactoryTemplate g_Templates[] = {
    {L"Widget", &dshow_test::CLSID_Widget, &dshow_test::Widget::CreateInstance, &dshow_test::WidgetInit,
     nullptr},
};
int g_cTemplates = 1;
