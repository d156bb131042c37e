# The two values a release build chooses: the update server's host and the
# public half of the key that signs manifests. Both end up compiled into the
# verification library; nothing reads them at run time. Included after the
# VEMO_BUILD_TESTS option is known.

set(VEMO_DEV_MANIFEST_PUBLIC_KEY
  "45435331200000004a6099f7bf22e52c8a088b9cba560bfaf25d19a028797a1f907a885fe325220c42ba9359fffd40fa25181ece9a7f20c276cc8e2bcdefc402cd3a209401126918")

set(VEMO_UPDATE_HOST "updates.vemo.example" CACHE STRING
  "Host name of the update server (no scheme, port or path)")
set(VEMO_MANIFEST_PUBLIC_KEY "${VEMO_DEV_MANIFEST_PUBLIC_KEY}" CACHE STRING
  "Manifest signing key: the 144 lower-case hex digits of a BCRYPT_ECCPUBLIC_BLOB for ECDSA P-256")

# Labels of letters, digits and inner hyphens, separated by single dots.
set(_label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
if(NOT VEMO_UPDATE_HOST MATCHES "^${_label}(\\.${_label})*$")
  message(FATAL_ERROR
    "VEMO_UPDATE_HOST '${VEMO_UPDATE_HOST}' is not a lower-case host name "
    "(no scheme, port, path or upper case)")
endif()
string(REPLACE "." ";" _labels "${VEMO_UPDATE_HOST}")
foreach(_l IN LISTS _labels)
  string(LENGTH "${_l}" _label_length)
  if(_label_length GREATER 63)
    message(FATAL_ERROR "VEMO_UPDATE_HOST has a label longer than 63 characters: ${_l}")
  endif()
endforeach()
string(LENGTH "${VEMO_UPDATE_HOST}" _host_length)
if(_host_length GREATER 253)
  message(FATAL_ERROR "VEMO_UPDATE_HOST is longer than 253 characters")
endif()

# ECS1 magic (0x31534345) and a 32-byte key length, then X and Y.
if(NOT VEMO_MANIFEST_PUBLIC_KEY MATCHES "^4543533120000000[0-9a-f]+$")
  message(FATAL_ERROR
    "VEMO_MANIFEST_PUBLIC_KEY must be lower-case hex of a BCRYPT_ECCPUBLIC_BLOB "
    "for P-256: it starts with 4543533120000000")
endif()
string(LENGTH "${VEMO_MANIFEST_PUBLIC_KEY}" _key_length)
if(NOT _key_length EQUAL 144)
  message(FATAL_ERROR
    "VEMO_MANIFEST_PUBLIC_KEY has ${_key_length} hex digits; a P-256 public blob has 144")
endif()

# The development key's private half is in this repository (tests/fixtures),
# so a program that trusts it installs whatever anyone signs with it. Only a
# build that also builds the tests, which sign with that half, may use it.
if(VEMO_MANIFEST_PUBLIC_KEY STREQUAL VEMO_DEV_MANIFEST_PUBLIC_KEY)
  if(NOT VEMO_BUILD_TESTS)
    message(FATAL_ERROR
      "VEMO_MANIFEST_PUBLIC_KEY is the development key, whose private half is published in this "
      "repository; a build without the tests would ship a helper and a client that trust it. Pass the "
      "release key's public half: -DVEMO_MANIFEST_PUBLIC_KEY=<the 144 lower-case hex digits of its "
      "BCRYPT_ECCPUBLIC_BLOB>, or configure with -DVEMO_BUILD_TESTS=ON for a development build.")
  endif()
  message(NOTICE
    "VEMO_MANIFEST_PUBLIC_KEY is the development key: this build's helper and client accept manifests "
    "signed with tests/fixtures/dev-signing-key.hex, which anyone can read. For development and tests "
    "only; never ship what it builds.")
endif()
