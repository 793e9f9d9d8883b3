// For the broken partner libraries: the working Vantrel.dll each hands its calls on
// to, copied beside it as vantrel_base.dll.
#pragma once

#include "base_library.h"
#include "vantrel.h"

namespace {

struct Base {
    decltype(&CreateVantrelPartner) create = nullptr;
    decltype(&DestroyVantrelPartner) destroy = nullptr;
    decltype(&ShareD3DTexture) share = nullptr;
};

const Base& TheBase()
{
    static const Base base = [] {
        Base b;
        HMODULE module = LoadBeside(reinterpret_cast<const void*>(&TheBase), L"vantrel_base.dll");
        BindExport(module, "CreateVantrelPartner", &b.create);
        BindExport(module, "DestroyVantrelPartner", &b.destroy);
        BindExport(module, "ShareD3DTexture", &b.share);
        return b;
    }();
    return base;
}

}  // namespace
