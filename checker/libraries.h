// The two partner libraries of an installation, bound at run time so that the
// checker tests whatever DLLs sit in the folder it is given.
#pragma once

#include <windows.h>

#include <string>

#include "vantrel.h"
#include "vantrel_utils.h"

struct VantrelLibrary {
    HMODULE module = nullptr;
    decltype(&CreateVantrelPartner) create = nullptr;
    decltype(&DestroyVantrelPartner) destroy = nullptr;
    decltype(&ShareD3DTexture) share = nullptr;
};

struct VantrelUtilsLibrary {
    HMODULE module = nullptr;
    decltype(&InitDX9Ex) init = nullptr;
    decltype(&CreateDX9ExTexture) createTexture = nullptr;
    decltype(&ReleaseDX9Ex) release = nullptr;
};

// Each returns an empty text on success, else a message that names the missing
// file or export.
std::string LoadVantrel(const std::wstring& folder, VantrelLibrary* library);
std::string LoadVantrelUtils(const std::wstring& folder, VantrelUtilsLibrary* library);

std::string ToUtf8(const std::wstring& text);
std::wstring ToWide(const std::string& text);
