// Every operation goes to the form by index, only while the form still has its host.

#include "platform/outside/skin/skin_objects.h"

#include "platform/outside/skin/skin_engine_object.h"

namespace skin {
namespace {

// Gives a form and its objects their COM faces, which keep no rectangle, text or state of their
// own: a call becomes an index handed to the FormModel, and the model does the work.
// MakeObjectItem picks the class for the kind, and that class adds one interface to the three that
// Item supplies. Model calls pass through With, which locks the weak pointer, tests Alive and runs
// the call inside com::Guard. A client may therefore keep an item longer than its form.
template <typename Derived, typename... Extra>
class Item : public com::ObjectBase<Derived, ISkinObject, ISkinNamed, ISkinInspect, Extra...> {
  public:
    Item(std::weak_ptr<FormModel> model, std::size_t index) : model_(std::move(model)), index_(index) {}

    HRESULT GetRect(RECT* rect) override {
        return With([&](FormModel& m) { return m.GetRect(index_, rect); });
    }
    HRESULT SetRect(const RECT* rect) override {
        return With([&](FormModel& m) { return m.SetRect(index_, rect); });
    }
    HRESULT Show(BOOL show) override {
        return With([&](FormModel& m) { return m.Show(index_, show); });
    }
    HRESULT Redraw() override {
        return With([&](FormModel& m) { return m.Redraw(index_); });
    }
    HRESULT SetFontHeight(LONG height) override {
        return With([&](FormModel& m) { return m.SetFontHeight(index_, height); });
    }
    HRESULT GetName(BSTR* name) override {
        return With([&](FormModel& m) { return m.GetName(index_, name); });
    }
    HRESULT GetState(SkinObjectState* state) override {
        return With([&](FormModel& m) { return m.GetState(index_, state); });
    }

  protected:
    // The form is held for the call, so a handler the call reaches cannot free it underneath.
    template <typename F>
    HRESULT With(F&& f) {
        // The lock comes before the Alive test, so the model cannot be freed between the test and
        // the call. A model that still exists but has lost its host gives E_FAIL just as a freed
        // one does.
        return com::Guard([&] {
            const std::shared_ptr<FormModel> model = model_.lock();
            return model && model->Alive() ? f(*model) : E_FAIL;
        });
    }
    std::size_t index() const { return index_; }

  private:
    // Counts the item in ModuleObjects for its whole life, even after its form is gone; ModuleIdle
    // asks the same counter.
    com::ModuleCount::Hold hold_{ModuleObjects()};
    std::weak_ptr<FormModel> model_;
    std::size_t index_;
};

class ButtonItem final : public Item<ButtonItem, ISkinButton> {
  public:
    using Item::Item;
    HRESULT SetDisabled(BOOL disabled) override {
        return With([&](FormModel& m) { return m.SetDisabled(index(), disabled); });
    }
};

class SliderItem final : public Item<SliderItem, ISkinSlider> {
  public:
    using Item::Item;
    HRESULT GetPosition(LONG* position) override {
        return With([&](FormModel& m) { return m.GetPosition(index(), position); });
    }
    HRESULT SetPosition(LONG position) override {
        return With([&](FormModel& m) { return m.SetPosition(index(), position); });
    }
};

class TextItem final : public Item<TextItem, ISkinText> {
  public:
    using Item::Item;
    HRESULT SetText(LPCOLESTR text) override {
        return With([&](FormModel& m) { return m.SetText(index(), text); });
    }
};

// The form passes as one more item: kFormIndex stands in for an object's index, so GetRect, Show
// and the rest reach the form through the same model calls.
class FormItem final : public Item<FormItem, ISkinForm> {
  public:
    explicit FormItem(std::weak_ptr<FormModel> model) : Item(std::move(model), kFormIndex) {}
    HRESULT FindObject(LPCOLESTR name, IUnknown** object) override {
        // Cleared before With, which can return E_FAIL without reaching the model and would leave
        // the caller's old pointer in place.
        if (object) {
            *object = nullptr;
        }
        return With([&](FormModel& m) { return m.FindObject(name, object); });
    }
};

// The object's identity: its own IUnknown, the one FindObject gives and events carry.
template <typename T>
com::ComPtr<IUnknown> Identity(const com::ComPtr<T>& object) {
    // An item has several interfaces and so several IUnknown bases; COM requires this query to
    // give the same pointer each time, which makes identities comparable.
    com::ComPtr<IUnknown> unknown;
    object->QueryInterface(IID_IUnknown, unknown.ReceiveVoid());
    return unknown;
}

}  // namespace

com::ComPtr<IUnknown> MakeObjectItem(std::weak_ptr<FormModel> model, std::size_t index, ObjectKind kind) {
    switch (kind) {
        case ObjectKind::kButton:
            return Identity(com::MakeObject<ButtonItem>(std::move(model), index));
        case ObjectKind::kSlider:
            return Identity(com::MakeObject<SliderItem>(std::move(model), index));
        case ObjectKind::kText:
            // Text leaves the switch for the return below it, so a value outside the enum also
            // gets an item.
            break;
    }
    return Identity(com::MakeObject<TextItem>(std::move(model), index));
}

com::ComPtr<ISkinForm> MakeFormItem(std::weak_ptr<FormModel> model) {
    return com::ComPtr<ISkinForm>(com::MakeObject<FormItem>(std::move(model)));
}

}  // namespace skin
