# Builds the Windows installer kt4initenv-<version>-x64.msi from the Windows build, on Linux, with
# wixl and msibuild (msitools):
#
#   cmake -DBUILD_DIR=<windows build> -DOUTPUT_DIR=<folder> [-DVERSION=<x.y.z>] [-DWIXL=<wixl>]
#         [-DMSIBUILD=<msibuild>] -P WindowsInstaller.cmake
#
# The build is installed stripped into a staging folder (<folder>/_WiX, with the WiX source); bin/
# (envadm.exe, the DLLs and the runtime DLLs) and share/kt4initenv/ (catalogs, product lines, the
# schema of envadm's documents) become the per-machine folder "Program Files\KT4INITENV". Every file
# is a component of its own whose GUID is derived from its place, so that an upgrade recognises
# it. The upgrade code never changes, so a newer MSI replaces an older one (and an older one does
# not go over a newer); the product code is derived from the version, so that one version is one
# product: a rebuilt MSI of a version that is installed is that product again, never a second
# entry beside it. bin\ is put on the machine's PATH by a component of its own (the Environment
# table, which wixl does not know: msibuild adds it to the built MSI), and taken off it again
# when the product goes. The uninstall entry carries the installation folder and the product's
# icon. VERSION defaults to the build's project version; a test builds a second MSI of a higher
# version to see the upgrade.

foreach(var BUILD_DIR OUTPUT_DIR)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "WindowsInstaller: ${var} is not set")
  endif()
endforeach()
if(NOT DEFINED WIXL OR WIXL STREQUAL "")
  find_program(WIXL wixl)
  if(NOT WIXL)
    message(FATAL_ERROR "WindowsInstaller: wixl was not found (Debian's package wixl)")
  endif()
endif()
if(NOT DEFINED MSIBUILD OR MSIBUILD STREQUAL "")
  find_program(MSIBUILD msibuild)
  if(NOT MSIBUILD)
    message(FATAL_ERROR "WindowsInstaller: msibuild was not found (Debian's package msitools)")
  endif()
endif()
if(NOT DEFINED VERSION OR VERSION STREQUAL "")
  file(STRINGS "${BUILD_DIR}/CMakeCache.txt" line REGEX "^CMAKE_PROJECT_VERSION:")
  string(REGEX REPLACE "^[^=]*=" "" VERSION "${line}")
endif()
if(NOT VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "WindowsInstaller: no version x.y.z (${VERSION})")
endif()

# Never changes: it ties every version of the product together.
set(upgrade_code "5E0C9A52-3C1B-4B8E-9F4A-7D2B61C0A4E3")
# One version, one product: every build of a version has the same product code.
string(UUID product_code NAMESPACE "${upgrade_code}" NAME "product:${VERSION}" TYPE SHA1 UPPER)

# The staged installation and the WiX source go in a work folder beside the MSI.
set(work "${OUTPUT_DIR}/_WiX")
set(stage "${work}/stage")
file(REMOVE_RECURSE "${work}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${stage}" --strip
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "WindowsInstaller: installing ${BUILD_DIR} failed (${status})")
endif()

# A WiX identifier from a path: letters, digits, "_" and ".", starting with a letter.
function(wix_id out prefix path)
  string(MAKE_C_IDENTIFIER "${path}" id)
  string(MD5 hash "${path}")
  string(SUBSTRING "${hash}" 0 8 hash)
  set(${out} "${prefix}_${id}_${hash}" PARENT_SCOPE)
endfunction()

# The components of one staged folder (relative to the stage) as WiX text, in name order, and the
# references to them for the feature.
function(folder_components components_out refs_out folder)
  file(GLOB files LIST_DIRECTORIES false RELATIVE "${stage}/${folder}" "${stage}/${folder}/*")
  list(SORT files)
  set(text "")
  set(refs "")
  foreach(name IN LISTS files)
    set(rel "${folder}/${name}")
    wix_id(cid c "${rel}")
    wix_id(fid f "${rel}")
    string(UUID guid NAMESPACE "${upgrade_code}" NAME "${rel}" TYPE SHA1 UPPER)
    string(APPEND text
      "            <Component Id=\"${cid}\" Guid=\"${guid}\" Win64=\"yes\">\n"
      "              <File Id=\"${fid}\" Name=\"${name}\" Source=\"stage/${rel}\" KeyPath=\"yes\"/>\n"
      "            </Component>\n")
    string(APPEND refs "      <ComponentRef Id=\"${cid}\"/>\n")
  endforeach()
  set(${components_out} "${text}" PARENT_SCOPE)
  set(${refs_out} "${refs}" PARENT_SCOPE)
endfunction()

folder_components(bin_components bin_refs "bin")
folder_components(data_components data_refs "share/kt4initenv")
folder_components(catalog_components catalog_refs "share/kt4initenv/catalogs")
foreach(required "bin/envadm.exe" "bin/KT4INITENV.dll" "bin/KT4GROUP.dll" "bin/libstdc++-6.dll"
                 "share/kt4initenv/productlines.json"
                 "share/kt4initenv/catalogs/VELAdministration.msg")
  if(NOT EXISTS "${stage}/${required}")
    message(FATAL_ERROR "WindowsInstaller: the installation lacks ${required}")
  endif()
endforeach()

# The folders that hold no file of their own are components too (CreateFolder), so that the
# uninstallation removes them with the rest.
string(UUID install_folder_guid NAMESPACE "${upgrade_code}" NAME "folder:" TYPE SHA1 UPPER)
string(UUID share_folder_guid NAMESPACE "${upgrade_code}" NAME "folder:share" TYPE SHA1 UPPER)
# The component that puts bin\ on the machine's PATH: its key path is the folder.
string(UUID path_guid NAMESPACE "${upgrade_code}" NAME "environment:PATH" TYPE SHA1 UPPER)
string(UUID icon_guid NAMESPACE "${upgrade_code}" NAME "registry:DisplayIcon" TYPE SHA1 UPPER)
file(COPY "${CMAKE_CURRENT_LIST_DIR}/windows/kt4initenv.ico" DESTINATION "${work}")

set(wxs "${work}/kt4initenv.wxs")
file(WRITE "${wxs}" "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">
  <Product Id=\"${product_code}\" Name=\"KT4INITENV ${VERSION}\" Language=\"1033\" Version=\"${VERSION}\"
           Manufacturer=\"KT4INITENV\" UpgradeCode=\"${upgrade_code}\">
    <Package InstallerVersion=\"500\" Compressed=\"yes\" InstallScope=\"perMachine\"
             Description=\"KT4INITENV ${VERSION}: envadm and the libraries\"
             Comments=\"The environment administration tool envadm, KT4INITENV.dll and KT4GROUP.dll\"/>
    <MajorUpgrade DowngradeErrorMessage=\"A newer version of KT4INITENV is already installed.\"/>
    <Media Id=\"1\" Cabinet=\"kt4initenv.cab\" EmbedCab=\"yes\"/>
    <Icon Id=\"kt4initenv.ico\" SourceFile=\"kt4initenv.ico\"/>
    <Property Id=\"ARPPRODUCTICON\" Value=\"kt4initenv.ico\"/>
    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">
      <Directory Id=\"ProgramFiles64Folder\">
        <Directory Id=\"INSTALLDIR\" Name=\"KT4INITENV\">
          <Component Id=\"InstallFolder\" Guid=\"${install_folder_guid}\" Win64=\"yes\">
            <CreateFolder/>
          </Component>
          <!-- Windows Installer leaves DisplayIcon out of the uninstall entry it writes (Add/Remove
               Programs takes ARPPRODUCTICON); other tools read DisplayIcon, so the entry gets it:
               envadm.exe, which carries the product's icon. -->
          <Component Id=\"UninstallIcon\" Guid=\"${icon_guid}\" Win64=\"yes\">
            <RegistryValue Root=\"HKLM\" Key=\"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\[ProductCode]\"
                           Name=\"DisplayIcon\" Type=\"string\" Value=\"[BINDIR]envadm.exe,0\" KeyPath=\"yes\"/>
          </Component>
          <Directory Id=\"BINDIR\" Name=\"bin\">
            <Component Id=\"BinOnPath\" Guid=\"${path_guid}\" Win64=\"yes\">
              <CreateFolder/>
            </Component>
${bin_components}          </Directory>
          <Directory Id=\"SHAREDIR\" Name=\"share\">
            <Component Id=\"ShareFolder\" Guid=\"${share_folder_guid}\" Win64=\"yes\">
              <CreateFolder/>
            </Component>
            <Directory Id=\"DATADIR\" Name=\"kt4initenv\">
${data_components}              <Directory Id=\"CATALOGDIR\" Name=\"catalogs\">
${catalog_components}              </Directory>
            </Directory>
          </Directory>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id=\"Complete\" Title=\"KT4INITENV\" Level=\"1\">
      <ComponentRef Id=\"InstallFolder\"/>
      <ComponentRef Id=\"ShareFolder\"/>
      <ComponentRef Id=\"BinOnPath\"/>
      <ComponentRef Id=\"UninstallIcon\"/>
${bin_refs}${data_refs}${catalog_refs}    </Feature>
  </Product>
</Wix>
")

set(msi "${OUTPUT_DIR}/kt4initenv-${VERSION}-x64.msi")
# wixl takes the sources relative to its working folder.
execute_process(COMMAND "${WIXL}" -a x64 -o "${msi}" "${wxs}" WORKING_DIRECTORY "${work}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "WindowsInstaller: wixl failed (${status}):\n${out}${err}")
endif()

# bin\ on the machine's PATH: "=" sets the variable at the installation, "-" takes the value off
# again when the component goes, "*" is the machine's environment; "[~];" appends the folder to
# what PATH holds. The two standard actions that write and remove the table's entries go where
# Windows Installer expects them. The uninstall entry's InstallLocation is the property
# ARPINSTALLLOCATION, set to the installation folder once the folders are resolved (an immediate
# custom action of type 51 right after CostFinalize; wixl would make it a deferred one after
# InstallFinalize).
file(WRITE "${work}/Environment.idt"
  "Environment\tName\tValue\tComponent_\n"
  "s72\tl255\tL255\ts72\n"
  "Environment\tEnvironment\n"
  "BinOnPath\t=-*PATH\t[~];[BINDIR]\tBinOnPath\n")
execute_process(COMMAND "${MSIBUILD}" "${msi}" -i "${work}/Environment.idt"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
  -q "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetInstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('SetInstallLocation', 1001)"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "WindowsInstaller: msibuild failed (${status}):\n${out}${err}")
endif()
message(STATUS "WindowsInstaller: ${msi}")
