// Run-time classes, rectangles.

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/ui/afxwin.h"

namespace {

// Keeps a process-wide registry from class name to run-time class and does the rectangle
// arithmetic. A ClassRegistration puts its descriptor into the map; FromName looks it up, and
// CreateObject by name goes through that result to the class's factory. Both sides take the same
// mutex, while kinship tests need no lock because they only follow base pointers.
std::mutex gClassesMutex;
// Built on first call, so a registration running during another file's static initialization finds
// the map ready.
std::map<std::string, CRuntimeClass*>& Classes() {
    static std::map<std::string, CRuntimeClass*> classes;
    return classes;
}

}  // namespace

// The null base ends the walk in IsDerivedFrom.
CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), nullptr, nullptr};

CRuntimeClass* CObject::GetRuntimeClass() const {
    return &classCObject;
}

BOOL CObject::IsKindOf(const CRuntimeClass* runtimeClass) const {
    return GetRuntimeClass()->IsDerivedFrom(runtimeClass);
}

// Compares descriptor addresses, not names, and counts a class as derived from itself.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
    for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass) {
        if (c == base) {
            return TRUE;
        }
    }
    return FALSE;
}

CObject* CRuntimeClass::CreateObject() const {
    return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

CRuntimeClass* CRuntimeClass::FromName(const char* className) {
    if (!className) {
        return nullptr;
    }
    std::lock_guard lock(gClassesMutex);
    auto found = Classes().find(className);
    return found == Classes().end() ? nullptr : found->second;
}

CObject* CRuntimeClass::CreateObject(const char* className) {
    CRuntimeClass* c = FromName(className);
    return c ? c->CreateObject() : nullptr;
}

// Stores the raw pointer, so the descriptor must outlive its entry; a repeated name replaces the
// earlier one.
afx::ClassRegistration::ClassRegistration(CRuntimeClass* runtimeClass) {
    std::lock_guard lock(gClassesMutex);
    Classes()[runtimeClass->m_lpszClassName] = runtimeClass;
}

void CRect::NormalizeRect() {
    if (left > right) {
        std::swap(left, right);
    }
    if (top > bottom) {
        std::swap(top, bottom);
    }
}

BOOL CRect::IntersectRect(LPCRECT a, LPCRECT b) {
    *this = CRect(std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
                  std::min(a->bottom, b->bottom));
    // Rectangles that only touch, such as 0..10 and 10..20, give left = right = 10 and count as
    // empty.
    if (IsRectEmpty()) {
        SetRectEmpty();
        return FALSE;
    }
    return TRUE;
}

BOOL CRect::UnionRect(LPCRECT a, LPCRECT b) {
    // Copies come first because a or b may point at this rectangle.
    CRect first(*a);
    CRect second(*b);
    if (first.IsRectEmpty()) {
        *this = second;
    } else if (second.IsRectEmpty()) {
        *this = first;
    } else {
        *this = CRect(std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                      std::max(a->bottom, b->bottom));
    }
    return !IsRectEmpty();
}
