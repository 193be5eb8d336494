; The Windows installer of ktu and ktu-fleet, made by makensis of the files
; of the portable zip (scripts/windows-package.sh defines VERSION,
; VERSION4, FILES, the folder that holds them, and OUTFILE).
;
; What it changes on the PC, and undoes at uninstall: the files in the
; install folder, an inbound firewall rule for each program (UDP, local
; port 6482), the install folder on the system PATH (a component that may
; be left out), the Start-menu folder KTU, and the entry in the list of
; installed programs. An earlier install in another folder is uninstalled
; first, so that there is one install, one entry and one PATH entry.
;
; Its command line, for an IT department that pushes it to many PCs:
;   /S                silent
;   /INSTDIR=FOLDER   the install folder, quoted or not, anywhere
;   /D=FOLDER         NSIS's own: last, unquoted; one that NSIS would ignore
;                     (quoted, or not last) is refused
;   /NOPATH           PATH left alone
;   /LOG=FILE         the log, instead of %TEMP%\ktu-setup.log
;   (the uninstaller logs to %TEMP%\ktu-uninstall.log)
; Its exit status: 0 installed; 1 cancelled; 2 nothing installed (the
; command line refused, or the install failed); 3 installed, but a firewall
; rule could not be added (the uninstall entry's FirewallRulesMissing says
; how many). The log says why.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include LogicLib.nsh
!include WordFunc.nsh
!include FileFunc.nsh
!include TextFunc.nsh

!define PUBLISHER "The KTU developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KTU"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define TOOL_PORT 6482
; makensis's strings hold 1024 characters; a PATH that would not fit once
; the folder is added is left alone.
!define LONGEST_PATH 1000
; The exit statuses.
!define EXIT_REFUSED 2
!define EXIT_NO_FIREWALL_RULE 3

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
!define MUI_CUSTOMFUNCTION_ABORT LogCancel
!insertmacro MUI_PAGE_LICENSE "${FILES}/LICENSE"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var LogFile
Var LogPath
; The folder of the install there was before this one, if any.
Var EarlierFolder
Var MissingRules
Var Argument
Var RestOfLine
; What the command line asks for: PATH left alone, the folder of /INSTDIR=,
; a /D= that NSIS did not take (it takes one only last and unquoted, and
; then cuts it off the parameters), the first argument that is no option.
Var NoPath
Var Folder
Var Ignored
Var Unknown

; A line in the details and in the log. The log is UTF-16 with a byte
; order mark, so that a folder's name in any script reads back as it was.
!macro Log TEXT
  DetailPrint "${TEXT}"
  ${If} $LogFile != ""
    FileWriteUTF16LE $LogFile "${TEXT}$\r$\n"
  ${EndIf}
!macroend
!define Log "!insertmacro Log"

; Splits the first argument off $RestOfLine into $Argument, as Windows
; itself splits a command line: blanks outside quotes separate, the quotes
; are dropped. $RestOfLine keeps what follows.
Function NextArgument
  Push $0
  Push $1
  StrCpy $Argument ""
  StrCpy $1 0
  ${Do}
    StrCpy $0 $RestOfLine 1
    ${If} $0 == " "
    ${OrIf} $0 == "$\t"
      StrCpy $RestOfLine $RestOfLine "" 1
    ${Else}
      ${Break}
    ${EndIf}
  ${Loop}
  ${Do}
    StrCpy $0 $RestOfLine 1
    ${IfThen} $0 == "" ${|} ${Break} ${|}
    StrCpy $RestOfLine $RestOfLine "" 1
    ${If} $0 == '"'
      IntOp $1 $1 ^ 1
    ${ElseIf} $1 == 0
    ${AndIf} $0 == " "
      ${Break}
    ${ElseIf} $1 == 0
    ${AndIf} $0 == "$\t"
      ${Break}
    ${Else}
      StrCpy $Argument "$Argument$0"
    ${EndIf}
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd

; The folder FOLDER taken out of the system PATH, where it is there.
!macro RemoveFromPath un FOLDER
  ClearErrors
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  StrLen $1 $0
  ${If} ${Errors}
  ${OrIf} $0 == ""
  ${OrIf} $1 > ${LONGEST_PATH}
    ${Log} "PATH is left as it is (longer than ${LONGEST_PATH} characters, or unreadable); remove ${FOLDER} from it by hand."
  ${Else}
    ${${un}WordAdd} "$0" ";" "-${FOLDER}" $1
    ${If} $1 != $0
      WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$1"
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
      ${Log} "${FOLDER} is taken out of PATH."
    ${EndIf}
  ${EndIf}
!macroend

; Runs netsh with ARGUMENTS, its output in the log; its status in $0.
!macro Netsh ARGUMENTS
  ; Through a register: the arguments hold double quotes.
  StrCpy $0 'netsh ${ARGUMENTS}'
  ${Log} $0
  nsExec::ExecToStack '"$SYSDIR\netsh.exe" ${ARGUMENTS}'
  Pop $0
  Pop $1
  ${Log} "netsh: status $0: $1"
!macroend

; Each program's rule: any rule of that name for that program is removed
; first, so that installing again leaves one. netsh's status alone does
; not prove the rule is there (a netsh that knows no advfirewall says
; nothing and ends with 0), so the rule is then looked up: netsh lists the
; program of each rule of the name. A rule that is not there is counted in
; $MissingRules and said, and the install goes on.
!macro FirewallRule un NAME PROGRAM
  !insertmacro Netsh 'advfirewall firewall delete rule name="${NAME}" dir=in program="$INSTDIR\${PROGRAM}"'
  !if "${un}" == ""
    !insertmacro Netsh 'advfirewall firewall add rule name="${NAME}" dir=in action=allow program="$INSTDIR\${PROGRAM}" protocol=UDP localport=${TOOL_PORT} enable=yes'
    ${If} $0 == 0
      ; The listing goes to a file, as it may be longer than a string.
      ${Log} "netsh advfirewall firewall show rule name=$\"${NAME}$\" dir=in verbose"
      nsExec::Exec '"$SYSDIR\cmd.exe" /c ""$SYSDIR\netsh.exe" advfirewall firewall show rule name="${NAME}" dir=in verbose>"$PLUGINSDIR\rule.txt""'
      Pop $0
      StrCpy $RuleProgram "$INSTDIR\${PROGRAM}"
      Call FindRuleProgram
      ${If} $0 == 0
        StrCpy $0 "netsh lists no rule ${NAME} for $INSTDIR\${PROGRAM}"
      ${Else}
        StrCpy $0 0
      ${EndIf}
    ${Else}
      StrCpy $0 "netsh: status $0"
    ${EndIf}
    ${If} $0 != 0
      IntOp $MissingRules $MissingRules + 1
      ${Log} "The firewall rule for ${PROGRAM} could not be added ($0); allow UDP port ${TOOL_PORT} in for it by hand."
      MessageBox MB_OK|MB_ICONEXCLAMATION "The firewall rule for ${PROGRAM} could not be added ($0).$\r$\nAllow UDP port ${TOOL_PORT} in for $INSTDIR\${PROGRAM} by hand." /SD IDOK
    ${Else}
      ${Log} "The firewall rule ${NAME} lets UDP port ${TOOL_PORT} in for $INSTDIR\${PROGRAM}."
    ${EndIf}
  !endif
!macroend

; $0 is 1 when a line of $PLUGINSDIR\rule.txt ends with $RuleProgram, the
; program's full path (netsh's line "Program:", in whatever language), else
; 0. The listing's lines go to the log.
Var RuleProgram
Var RuleFile
Var RuleLine
Var RuleTail
Function FindRuleProgram
  StrCpy $0 0
  StrLen $1 $RuleProgram
  ClearErrors
  FileOpen $RuleFile "$PLUGINSDIR\rule.txt" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileRead $RuleFile $RuleLine
      ${IfThen} ${Errors} ${|} ${Break} ${|}
      ${TrimNewLines} $RuleLine $RuleLine
      ${Do}
        StrCpy $RuleTail $RuleLine 1 -1
        ${IfThen} $RuleTail != " " ${|} ${Break} ${|}
        StrCpy $RuleLine $RuleLine -1
      ${Loop}
      ${IfThen} $RuleLine == "" ${|} ${Continue} ${|}
      ${Log} "netsh: $RuleLine"
      ; == ignores case, as Windows paths do.
      StrCpy $RuleTail $RuleLine "" -$1
      ${IfThen} $RuleTail == $RuleProgram ${|} StrCpy $0 1 ${|}
    ${Loop}
    FileClose $RuleFile
  ${EndIf}
  Delete "$PLUGINSDIR\rule.txt"
FunctionEnd

; The uninstaller's log, %TEMP%\ktu-uninstall.log; one that cannot be
; written stops nothing.
Function un.onInit
  SetShellVarContext all
  ClearErrors
  FileOpen $LogFile "$TEMP\ktu-uninstall.log" w
  ${If} ${Errors}
    StrCpy $LogFile ""
  ${Else}
    FileWriteUTF16LE /BOM $LogFile ""
  ${EndIf}
  ${Log} "KTU ${VERSION} uninstall, command line: $CMDLINE"
FunctionEnd

; The shortcuts in the Start-menu folder KTU, each a console in the user's
; own folder, where firmware images are more likely than here, that stays
; when the program ends; with the install folder first on its PATH, so that
; ktu-fleet and ktu are found there whether PATH has it or not.
!macro Console LINK COMMAND
  CreateShortcut "$SMPROGRAMS\KTU\${LINK}.lnk" "$SYSDIR\cmd.exe" '/k "set "PATH=$INSTDIR;%PATH%" && ${COMMAND}"' "$INSTDIR\ktu.exe" 0
!macroend
!define SHORTCUTS "KTU|ktu-fleet console|Check this PC|KTU site page|KTU user's guide|ktu manual|ktu-fleet manual"

Section "ktu and ktu-fleet (required)" SectionPrograms
  SectionIn RO
  ${Log} "Installing KTU ${VERSION} into $INSTDIR."
  ; An install elsewhere is taken away first, by its own uninstaller, run
  ; in its folder and waited for; whatever that leaves on PATH goes too.
  ${If} $EarlierFolder != ""
  ${AndIf} $EarlierFolder != $INSTDIR
    ${Log} "KTU is installed in $EarlierFolder already: that install is uninstalled first."
    ${If} ${FileExists} "$EarlierFolder\uninstall.exe"
      ExecWait '"$EarlierFolder\uninstall.exe" /S _?=$EarlierFolder' $0
      ${Log} "$EarlierFolder\uninstall.exe: status $0"
      Delete "$EarlierFolder\uninstall.exe"
      RMDir "$EarlierFolder"
    ${Else}
      ${Log} "$EarlierFolder holds no uninstall.exe; its entry is replaced, and its firewall rules removed."
      !insertmacro Netsh 'advfirewall firewall delete rule name="ktu" dir=in program="$EarlierFolder\ktu.exe"'
      !insertmacro Netsh 'advfirewall firewall delete rule name="ktu-fleet" dir=in program="$EarlierFolder\ktu-fleet.exe"'
    ${EndIf}
    !insertmacro RemoveFromPath "" "$EarlierFolder"
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${FILES}/ktu.exe"
  File "${FILES}/ktu-fleet.exe"
  File "${FILES}/README.md"
  File "${FILES}/LICENSE"
  !if /FileExists "${FILES}/ktu-fleet.ps1"
    File "${FILES}/ktu-fleet.ps1"
  !endif
  SetOutPath "$INSTDIR\doc"
  File "${FILES}/doc/guide.html"
  File "${FILES}/doc/ktu.html"
  File "${FILES}/doc/ktu-fleet.html"
  SetOutPath "$INSTDIR\wireshark"
  File "${FILES}/wireshark/q41.lua"
  File "${FILES}/wireshark/README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${Log} "The files are in $INSTDIR."

  InitPluginsDir
  StrCpy $MissingRules 0
  !insertmacro FirewallRule "" "ktu" "ktu.exe"
  !insertmacro FirewallRule "" "ktu-fleet" "ktu-fleet.exe"

  CreateDirectory "$SMPROGRAMS\KTU"
  StrCpy $OUTDIR "%USERPROFILE%"
  !insertmacro Console "KTU" '"$INSTDIR\ktu.exe"'
  !insertmacro Console "ktu-fleet console" '"$INSTDIR\ktu-fleet.exe" --help'
  !insertmacro Console "Check this PC" '"$INSTDIR\ktu-fleet.exe" doctor'
  !insertmacro Console "KTU site page" '"$INSTDIR\ktu-fleet.exe" serve --open'
  CreateShortcut "$SMPROGRAMS\KTU\KTU user's guide.lnk" "$INSTDIR\doc\guide.html"
  CreateShortcut "$SMPROGRAMS\KTU\ktu manual.lnk" "$INSTDIR\doc\ktu.html"
  CreateShortcut "$SMPROGRAMS\KTU\ktu-fleet manual.lnk" "$INSTDIR\doc\ktu-fleet.html"
  SetOutPath "$INSTDIR"
  ${Log} "The Start-menu folder KTU holds ${SHORTCUTS}."

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "KTU"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ktu.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; Read by an IT department's inventory: 0 when both rules are there.
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "FirewallRulesMissing" $MissingRules
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${If} $MissingRules != 0
    SetErrorLevel ${EXIT_NO_FIREWALL_RULE}
  ${EndIf}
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
    ${Log} "PATH is left as it is (longer than ${LONGEST_PATH} characters, or unreadable); add $INSTDIR to it by hand."
  ${Else}
    ${WordAdd} "$0" ";" "+$INSTDIR" $1
    ${If} $1 != $0
      WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$1"
      ; Only what was added here is taken out again at uninstall.
      WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
      ${Log} "$INSTDIR is added to PATH."
    ${Else}
      ${Log} "$INSTDIR is on PATH already."
    ${EndIf}
  ${EndIf}
SectionEnd

; A refused command line: said in the log and on the screen, and nothing
; is installed.
!macro Refuse TEXT
  ${Log} "${TEXT}"
  ${Log} "Nothing is installed: exit status ${EXIT_REFUSED}."
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
  SetErrorLevel ${EXIT_REFUSED}
  Quit
!macroend

; After the sections, whose numbers it uses.
Function .onInit
  SetShellVarContext all
  ReadRegStr $EarlierFolder HKLM "${UNINSTALL_KEY}" "InstallLocation"
  StrCpy $LogPath "$TEMP\ktu-setup.log"
  ${GetParameters} $RestOfLine
  ${Do}
    Call NextArgument
    ${IfThen} $Argument == "" ${|} ${Break} ${|}
    StrCpy $0 $Argument 5
    StrCpy $1 $Argument 9
    StrCpy $2 $Argument 3
    ${If} $Argument == "/S"
      ; NSIS itself takes /S only unquoted and in capitals; a deployment
      ; tool that quotes it, or writes /s, must not get the pages that
      ; wait for a click.
      SetSilent silent
    ${ElseIf} $Argument == "/NCRC"
    ${ElseIf} $Argument == "/NOPATH"
      StrCpy $NoPath 1
    ${ElseIf} $0 == "/LOG="
      StrCpy $LogPath $Argument "" 5
    ${ElseIf} $1 == "/INSTDIR="
      StrCpy $Folder $Argument "" 9
    ${ElseIf} $2 == "/D="
      StrCpy $Ignored $Argument
    ${ElseIf} $Unknown == ""
      StrCpy $Unknown $Argument
    ${EndIf}
  ${Loop}

  ClearErrors
  FileOpen $LogFile $LogPath w
  ${If} ${Errors}
    StrCpy $LogFile ""
    MessageBox MB_OK|MB_ICONSTOP "The log $LogPath cannot be written." /SD IDOK
    SetErrorLevel ${EXIT_REFUSED}
    Quit
  ${EndIf}
  FileWriteUTF16LE /BOM $LogFile ""
  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  ${Log} "KTU ${VERSION} setup, $2-$1-$0 $4:$5:$6, command line: $CMDLINE"

  ${If} $Ignored != ""
    !insertmacro Refuse "$Ignored is not taken: NSIS reads /D= only last on the command line and unquoted. Name the folder with /INSTDIR=, which may be quoted."
  ${EndIf}
  ${If} $Unknown != ""
    !insertmacro Refuse "$Unknown is no option of this installer: /S, /INSTDIR=FOLDER, /D=FOLDER, /NOPATH and /LOG=FILE are."
  ${EndIf}
  ${If} $Folder != ""
    ; A full path: a drive and a backslash, or a share.
    StrCpy $0 $Folder 1 1
    StrCpy $1 $Folder 1 2
    StrCpy $2 $Folder 2
    ${If} $2 != "\\"
    ${AndIf} $0$1 != ":\"
      !insertmacro Refuse "/INSTDIR=$Folder names no full path (such as C:\Field Tools\KTU)."
    ${EndIf}
    ; Without a trailing backslash, as NSIS keeps $INSTDIR.
    ${Do}
      StrCpy $0 $Folder 1 -1
      StrLen $1 $Folder
      ${IfThen} $0 != "\" ${|} ${Break} ${|}
      ${IfThen} $1 <= 3 ${|} ${Break} ${|}
      StrCpy $Folder $Folder -1
    ${Loop}
    StrCpy $INSTDIR $Folder
  ${EndIf}
  ${If} $NoPath == 1
    SectionSetFlags ${SectionPath} 0
  ${EndIf}
FunctionEnd

Function .onInstSuccess
  GetErrorLevel $0
  ${IfThen} $0 == -1 ${|} StrCpy $0 0 ${|}
  ${Log} "Installed: exit status $0."
  FileClose $LogFile
FunctionEnd

Function .onInstFailed
  ${Log} "The install failed: exit status ${EXIT_REFUSED}."
  SetErrorLevel ${EXIT_REFUSED}
  FileClose $LogFile
FunctionEnd

Function LogCancel
  ${Log} "Cancelled: exit status 1."
FunctionEnd

Section "Uninstall"
  !insertmacro FirewallRule "un" "ktu" "ktu.exe"
  !insertmacro FirewallRule "un" "ktu-fleet" "ktu-fleet.exe"

  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $0 == 1
    !insertmacro RemoveFromPath "un." "$INSTDIR"
  ${EndIf}

  ; The installed files by name: the folder may hold the user's own.
  Delete "$SMPROGRAMS\KTU\KTU.lnk"
  Delete "$SMPROGRAMS\KTU\ktu-fleet console.lnk"
  Delete "$SMPROGRAMS\KTU\Check this PC.lnk"
  Delete "$SMPROGRAMS\KTU\KTU site page.lnk"
  Delete "$SMPROGRAMS\KTU\KTU user's guide.lnk"
  Delete "$SMPROGRAMS\KTU\ktu manual.lnk"
  Delete "$SMPROGRAMS\KTU\ktu-fleet manual.lnk"
  RMDir "$SMPROGRAMS\KTU"
  Delete "$INSTDIR\wireshark\q41.lua"
  Delete "$INSTDIR\wireshark\README.txt"
  RMDir "$INSTDIR\wireshark"
  Delete "$INSTDIR\doc\guide.html"
  Delete "$INSTDIR\doc\ktu.html"
  Delete "$INSTDIR\doc\ktu-fleet.html"
  RMDir "$INSTDIR\doc"
  Delete "$INSTDIR\ktu.exe"
  Delete "$INSTDIR\ktu-fleet.exe"
  Delete "$INSTDIR\ktu-fleet.ps1"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${Log} "Uninstalled from $INSTDIR."
  ${If} $LogFile != ""
    FileClose $LogFile
  ${EndIf}
SectionEnd
