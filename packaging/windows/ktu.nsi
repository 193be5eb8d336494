; The Windows installer of ktu and ktu-fleet, made by makensis of the files
; of the portable zip (scripts/windows-package.sh defines VERSION,
; VERSION4, FILES, the folder that holds them, and OUTFILE).
;
; What it changes on the PC, and undoes at uninstall: the files in the
; install folder, an inbound firewall rule for each program (UDP, local
; port 6482), the install folder on the system PATH (a component that may
; be left out), the Start-menu folder KTU, and the entry in the list of
; installed programs. /S installs or uninstalls silently, /D=FOLDER (last
; on the command line) names the install folder, /NOPATH leaves PATH alone.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include LogicLib.nsh
!include WordFunc.nsh
!include FileFunc.nsh

!define PUBLISHER "The KTU developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KTU"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define TOOL_PORT 6482
; makensis's strings hold 1024 characters; a PATH that would not fit once
; the folder is added is left alone.
!define LONGEST_PATH 1000

Name "KTU ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\KTU"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
BrandingText "KTU ${VERSION}"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey "ProductName" "KTU"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "KTU ${VERSION} setup"
VIAddVersionKey "LegalCopyright" "2026 ${PUBLISHER}"

!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_LICENSE "${FILES}/LICENSE"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Each program's rule: any rule of that name for that program is removed
; first, so that installing again leaves one. A firewall that netsh cannot
; reach (another vendor's, say) is said, and the install goes on.
!macro FirewallRule un NAME PROGRAM
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${NAME}" dir=in program="$INSTDIR\${PROGRAM}"'
  Pop $0
  !if "${un}" == ""
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${NAME}" dir=in action=allow program="$INSTDIR\${PROGRAM}" protocol=UDP localport=${TOOL_PORT} enable=yes'
    Pop $0
    ${If} $0 != 0
      DetailPrint "The firewall rule for ${PROGRAM} could not be added (netsh: $0); allow UDP port ${TOOL_PORT} in for it by hand."
      MessageBox MB_OK|MB_ICONEXCLAMATION "The firewall rule for ${PROGRAM} could not be added (netsh: $0).$\r$\nAllow UDP port ${TOOL_PORT} in for $INSTDIR\${PROGRAM} by hand." /SD IDOK
    ${EndIf}
  !endif
!macroend

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "ktu and ktu-fleet (required)" SectionPrograms
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${FILES}/ktu.exe"
  File "${FILES}/ktu-fleet.exe"
  File "${FILES}/README.md"
  File "${FILES}/LICENSE"
  SetOutPath "$INSTDIR\doc"
  File "${FILES}/doc/ktu.html"
  File "${FILES}/doc/ktu-fleet.html"
  SetOutPath "$INSTDIR\wireshark"
  File "${FILES}/wireshark/q41.lua"
  File "${FILES}/wireshark/README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  !insertmacro FirewallRule "" "ktu" "ktu.exe"
  !insertmacro FirewallRule "" "ktu-fleet" "ktu-fleet.exe"

  ; A console that runs ktu and stays when it ends, in the user's own
  ; folder, where firmware images are more likely than here.
  CreateDirectory "$SMPROGRAMS\KTU"
  StrCpy $OUTDIR "%USERPROFILE%"
  CreateShortcut "$SMPROGRAMS\KTU\KTU.lnk" "$SYSDIR\cmd.exe" '/k "$INSTDIR\ktu.exe"' "$INSTDIR\ktu.exe" 0
  CreateShortcut "$SMPROGRAMS\KTU\ktu manual.lnk" "$INSTDIR\doc\ktu.html"
  CreateShortcut "$SMPROGRAMS\KTU\ktu-fleet manual.lnk" "$INSTDIR\doc\ktu-fleet.html"
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "KTU"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ktu.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Add the install folder to PATH" SectionPath
  ; A value longer than makensis's strings is not read at all: it comes
  ; back empty, with the error flag, and must not be written over.
  ClearErrors
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  StrLen $1 "$0$INSTDIR"
  ${If} ${Errors}
  ${OrIf} $0 == ""
  ${OrIf} $1 > ${LONGEST_PATH}
    DetailPrint "PATH is left as it is (longer than ${LONGEST_PATH} characters, or unreadable); add $INSTDIR to it by hand."
  ${Else}
    ${WordAdd} "$0" ";" "+$INSTDIR" $1
    ${If} $1 != $0
      WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$1"
      ; Only what was added here is taken out again at uninstall.
      WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
  ${EndIf}
SectionEnd

; After the sections, whose numbers it uses. /NOPATH leaves PATH out, for a
; silent install.
Function .onInit
  SetShellVarContext all
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOPATH" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SectionPath} 0
  ${EndIf}
FunctionEnd

Section "Uninstall"
  !insertmacro FirewallRule "un" "ktu" "ktu.exe"
  !insertmacro FirewallRule "un" "ktu-fleet" "ktu-fleet.exe"

  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $0 == 1
    ClearErrors
    ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
    StrLen $1 $0
    ${If} ${Errors}
    ${OrIf} $0 == ""
    ${OrIf} $1 > ${LONGEST_PATH}
      DetailPrint "PATH is left as it is (longer than ${LONGEST_PATH} characters, or unreadable); remove $INSTDIR from it by hand."
    ${Else}
      ${un.WordAdd} "$0" ";" "-$INSTDIR" $1
      WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$1"
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
  ${EndIf}

  ; The installed files by name: the folder may hold the user's own.
  Delete "$SMPROGRAMS\KTU\KTU.lnk"
  Delete "$SMPROGRAMS\KTU\ktu manual.lnk"
  Delete "$SMPROGRAMS\KTU\ktu-fleet manual.lnk"
  RMDir "$SMPROGRAMS\KTU"
  Delete "$INSTDIR\wireshark\q41.lua"
  Delete "$INSTDIR\wireshark\README.txt"
  RMDir "$INSTDIR\wireshark"
  Delete "$INSTDIR\doc\ktu.html"
  Delete "$INSTDIR\doc\ktu-fleet.html"
  RMDir "$INSTDIR\doc"
  Delete "$INSTDIR\ktu.exe"
  Delete "$INSTDIR\ktu-fleet.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
