#pragma once
// The COM faces of a form and its objects. Each holds its form weakly and answers E_FAIL once the form is
// gone with its host.

#include <memory>

#include "platform/com/object_base.h"
#include "platform/outside/skin/form_model.h"

namespace skin {

com::ComPtr<IUnknown> MakeObjectItem(std::weak_ptr<FormModel> model, std::size_t index, ObjectKind kind);
com::ComPtr<ISkinForm> MakeFormItem(std::weak_ptr<FormModel> model);

}  // namespace skin
