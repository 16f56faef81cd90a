/*
 * Keeps object pointers in order in nodes whose addresses double as positions, and recycles
 * removed nodes through a private, singly linked cache. Both Add methods draw a node from NewNode
 * and link it at one end; Remove unlinks it, passes it to FreeNode and returns the object. Only
 * pointers are stored and no object is deleted, so the code that adds an object still has to
 * manage its lifetime. Nothing here locks, so threads that share a list must serialise their
 * calls.
 */
#pragma once
// CGenericList<T>: a doubly linked list of object pointers addressed by POSITION, with a cache of free
// nodes so that a list that keeps its size allocates nothing in the steady state.

#include <cstddef>
#include <new>

#include "platform/dshow/base/unknown.h"

struct CListNode;
using POSITION = CListNode*;

struct CListNode {
    CListNode* prev = nullptr;
    CListNode* next = nullptr;
    void* object = nullptr;
};

template <typename T>
class CGenericList {
  public:
    explicit CGenericList(LPCTSTR name = L"", int cacheSize = 10) : m_name(name), m_cacheLimit(cacheSize) {}
    // RemoveAll moves nodes into the cache until that is full, so the cache is emptied after it;
    // in the other order those nodes would leak.
    ~CGenericList() {
        RemoveAll();
        while (m_cache) {
            CListNode* node = m_cache;
            m_cache = node->next;
            delete node;
        }
    }
    CGenericList(const CGenericList&) = delete;
    CGenericList& operator=(const CGenericList&) = delete;

    int GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    POSITION GetHeadPosition() const { return m_head; }
    POSITION GetTailPosition() const { return m_tail; }
    T* Get(POSITION pos) const { return pos ? static_cast<T*>(pos->object) : nullptr; }
    T* GetHead() const { return Get(m_head); }
    // Returns the object at pos and moves pos on (null after the tail).
    T* GetNext(POSITION& pos) const {
        // The object is read before pos moves on, so a loop may Remove the node it has just
        // visited: pos already points past it.
        T* object = Get(pos);
        pos = pos ? pos->next : nullptr;
        return object;
    }
    POSITION Find(T* object) const {
        for (POSITION p = m_head; p; p = p->next) {
            if (p->object == object) {
                return p;
            }
        }
        return nullptr;
    }

    // Null when no node can be had.
    POSITION AddTail(T* object) {
        CListNode* node = NewNode(object);
        if (node) {
            node->prev = m_tail;
            (m_tail ? m_tail->next : m_head) = node;
            m_tail = node;
            ++m_count;
        }
        return node;
    }
    POSITION AddHead(T* object) {
        CListNode* node = NewNode(object);
        if (node) {
            node->next = m_head;
            (m_head ? m_head->prev : m_tail) = node;
            m_head = node;
            ++m_count;
        }
        return node;
    }
    // pos must belong to this list and is dead afterwards, as its node is deleted or reused by a
    // later Add.
    T* Remove(POSITION pos) {
        if (!pos) {
            return nullptr;
        }
        (pos->prev ? pos->prev->next : m_head) = pos->next;
        (pos->next ? pos->next->prev : m_tail) = pos->prev;
        --m_count;
        T* object = static_cast<T*>(pos->object);
        FreeNode(pos);
        return object;
    }
    T* RemoveHead() { return Remove(m_head); }
    T* RemoveTail() { return Remove(m_tail); }
    void RemoveAll() {
        while (m_head) {
            Remove(m_head);
        }
    }

  private:
    CListNode* NewNode(T* object) {
        CListNode* node = m_cache;
        if (node) {
            m_cache = node->next;
            --m_cached;
        } else {
            node = new (std::nothrow) CListNode;
            if (!node) {
                return nullptr;
            }
        }
        // A recycled node still carries its cache link in next and an old neighbour in prev.
        node->prev = node->next = nullptr;
        node->object = object;
        return node;
    }
    void FreeNode(CListNode* node) {
        // With the default limit of 10 and an empty cache, removing 12 nodes keeps 10 and deletes
        // 2.
        if (m_cached < m_cacheLimit) {
            node->next = m_cache;
            m_cache = node;
            ++m_cached;
        } else {
            delete node;
        }
    }

    LPCTSTR m_name;
    int m_cacheLimit;
    int m_cached = 0;
    int m_count = 0;
    CListNode* m_head = nullptr;
    CListNode* m_tail = nullptr;
    CListNode* m_cache = nullptr;
};
