// One small move-only owner per kind of OS handle the system holds. The
// "empty" value is part of each type: a file handle is empty when it holds
// INVALID_HANDLE_VALUE, a kernel object when it holds null. Whoever owns a
// handle closes it exactly once; where the order of closing matters the
// owners are declared so that destruction runs in that order.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <utility>

namespace vemo {

template <typename Traits>
class UniqueResource {
 public:
  using pointer = typename Traits::pointer;

  UniqueResource() noexcept = default;
  explicit UniqueResource(pointer value) noexcept : value_(value) {}
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  ~UniqueResource() { reset(); }

  pointer get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != Traits::Invalid(); }

  // For out-parameters of creating calls: closes what is held first.
  pointer* put() noexcept {
    reset();
    return &value_;
  }

  [[nodiscard]] pointer release() noexcept { return std::exchange(value_, Traits::Invalid()); }

  void reset(pointer value = Traits::Invalid()) noexcept {
    pointer old = std::exchange(value_, value);
    if (old != Traits::Invalid()) Traits::Close(old);
  }

 private:
  pointer value_ = Traits::Invalid();
};

struct KernelHandleTraits {
  using pointer = HANDLE;
  static pointer Invalid() noexcept { return nullptr; }
  static void Close(pointer h) noexcept { ::CloseHandle(h); }
};

struct FileHandleTraits {
  using pointer = HANDLE;
  static pointer Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(pointer h) noexcept { ::CloseHandle(h); }
};

struct RegKeyTraits {
  using pointer = HKEY;
  static pointer Invalid() noexcept { return nullptr; }
  static void Close(pointer h) noexcept { ::RegCloseKey(h); }
};

struct BCryptAlgorithmTraits {
  using pointer = BCRYPT_ALG_HANDLE;
  static pointer Invalid() noexcept { return nullptr; }
  static void Close(pointer h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
};

struct BCryptKeyTraits {
  using pointer = BCRYPT_KEY_HANDLE;
  static pointer Invalid() noexcept { return nullptr; }
  static void Close(pointer h) noexcept { ::BCryptDestroyKey(h); }
};

struct BCryptHashTraits {
  using pointer = BCRYPT_HASH_HANDLE;
  static pointer Invalid() noexcept { return nullptr; }
  static void Close(pointer h) noexcept { ::BCryptDestroyHash(h); }
};

// Processes, threads, events.
using UniqueHandle = UniqueResource<KernelHandleTraits>;
// CreateFileW results.
using UniqueFile = UniqueResource<FileHandleTraits>;
using UniqueRegKey = UniqueResource<RegKeyTraits>;
using UniqueBCryptAlgorithm = UniqueResource<BCryptAlgorithmTraits>;
using UniqueBCryptKey = UniqueResource<BCryptKeyTraits>;
using UniqueBCryptHash = UniqueResource<BCryptHashTraits>;

// Runs a callable when the scope ends unless released.
template <typename F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F f) noexcept : f_(std::move(f)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (armed_) f_();
  }
  void release() noexcept { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

}  // namespace vemo
