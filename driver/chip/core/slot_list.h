#pragma once
// A small intrusive doubly linked list for the stream slots' fixed records (active slots, queued blocks,
// ready descriptors). Nothing allocates: the links live in the records. The caller holds the lock that
// guards the list.

#include "platform/base/types.h"

namespace chip {

template <typename T>
struct ListLink {
    T* next = nullptr;
    T* prev = nullptr;
    bool listed = false;
};

template <typename T, ListLink<T> T::*Link>
class IntrusiveList {
  public:
    bool Empty() const { return head_ == nullptr; }
    ULONG Count() const { return count_; }
    T* Front() const { return head_; }
    T* Back() const { return tail_; }
    static T* Next(const T* item) { return (item->*Link).next; }
    static bool Listed(const T* item) { return (item->*Link).listed; }

    void PushBack(T* item) {
        ListLink<T>& l = item->*Link;
        l.next = nullptr;
        l.prev = tail_;
        l.listed = true;
        if (tail_) {
            (tail_->*Link).next = item;
        } else {
            head_ = item;
        }
        tail_ = item;
        ++count_;
    }

    T* PopFront() {
        T* item = head_;
        if (item) {
            Remove(item);
        }
        return item;
    }

    // Unlinks an item of this list; an item that is not listed is left alone.
    void Remove(T* item) {
        ListLink<T>& l = item->*Link;
        if (!l.listed) {
            return;
        }
        if (l.prev) {
            (l.prev->*Link).next = l.next;
        } else {
            head_ = l.next;
        }
        if (l.next) {
            (l.next->*Link).prev = l.prev;
        } else {
            tail_ = l.prev;
        }
        l = ListLink<T>{};
        --count_;
    }

    // Forgets every item (their links are reset).
    void Clear() {
        while (PopFront()) {
        }
    }

  private:
    T* head_ = nullptr;
    T* tail_ = nullptr;
    ULONG count_ = 0;
};

}  // namespace chip
