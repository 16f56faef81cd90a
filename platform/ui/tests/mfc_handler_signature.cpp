// Compiled by a test, not linked: a message-map entry whose handler has another signature than the one its
// message calls must not compile. With VEMBA_RIGHT_SIGNATURE the same file compiles.
#include "platform/ui/afxwin.h"

class CTimerWindow : public CWnd {
  public:
#ifdef VEMBA_RIGHT_SIGNATURE
    afx_msg void OnTimer(UINT_PTR) {}
    afx_msg void OnDelta(NMHDR*, LRESULT*) {}
#else
    afx_msg void OnTimer(UINT) {}
    afx_msg void OnDelta(NMHDR*) {}
#endif
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTimerWindow, CWnd)
ON_WM_TIMER()
ON_NOTIFY_REFLECT(UDN_DELTAPOS, OnDelta)
END_MESSAGE_MAP()
