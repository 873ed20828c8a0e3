; The Windows installer: a per-user install that needs no administrator,
; so the INI beside the executable stays editable.
;   makensis -DVERSION=1.0 -DVERSION4=1.0.0.0 -DSTAGE=<folder> -DFILES=<files.nsh>
;            -DICON=<ico> -DSIZE_KB=<n> -DOUTFILE=<setup.exe> homepanel.nsi
; FILES lists the staged folder's files (scripts/windows writes it): the
; uninstaller removes exactly those, never a folder it did not make.
; Command line: setup.exe /S installs silently (/D=<folder> chooses where);
; uninstall.exe /S uninstalls silently and keeps an edited homepanel.INI,
; uninstall.exe /S /RemoveSettings removes it too.
Unicode true
; A 64-bit installer for a 64-bit program (and a 64-bit Wine runs it).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "LogicLib.nsh"
!include "WinVer.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define APP_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\homepanel"
; The INI's time as the installer wrote it: a different one means the user
; edited it.
!define WRITTEN_AT "SettingsWrittenAt"

Name "Home Panel ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\homepanel"
; An upgrade goes where the last install went.
InstallDirRegKey HKCU "${APP_KEY}" "InstallLocation"
Icon "${ICON}"
UninstallIcon "${ICON}"
ShowInstDetails show
BrandingText "Home Panel ${VERSION} - Windows 10 or later"
DirText "Home Panel ${VERSION} needs Windows 10 or later (64-bit). It installs for you alone, without administrator rights, so choose a folder of your own (the default is one)." \
  "Install into"

; What Explorer shows under the setup file's Properties > Details.
VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "Home Panel"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Home Panel ${VERSION} Setup (Windows 10 or later)"
VIAddVersionKey /LANG=1033 "CompanyName" "homepanel"
VIAddVersionKey /LANG=1033 "LegalCopyright" "homepanel"
VIAddVersionKey /LANG=1033 "OriginalFilename" "homepanel-${VERSION}-setup.exe"

Page directory "" "" CheckFolderOnLeaving
Page instfiles
UninstPage uninstConfirm
UninstPage components
UninstPage instfiles

!include "${FILES}"

Function .onInit
  ${IfNot} ${AtLeastWin10}
    MessageBox MB_OK|MB_ICONSTOP "Home Panel needs Windows 10 or later." /SD IDOK
    SetErrorLevel 3
    Abort
  ${EndIf}
FunctionEnd

; Sets $0 to 1 when the user can create files in $INSTDIR (made if need be).
; The installer runs without administrator rights: a folder such as
; Program Files takes no files from it.
Function FolderWritable
  StrCpy $0 0
  StrCpy $2 0
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $2 1
  ${EndIf}
  ClearErrors
  CreateDirectory "$INSTDIR"
  ClearErrors
  FileOpen $1 "$INSTDIR\homepanel-write-test.tmp" w
  ${IfNot} ${Errors}
    FileClose $1
    Delete "$INSTDIR\homepanel-write-test.tmp"
    StrCpy $0 1
  ${EndIf}
  ; A folder made only for the test goes again (RMDir keeps a folder with files).
  ${If} $2 = 1
    RMDir "$INSTDIR"
  ${EndIf}
FunctionEnd

Function CheckFolderOnLeaving
  Call FolderWritable
  ${If} $0 <> 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "You cannot write to$\r$\n$INSTDIR$\r$\nwithout administrator rights. Choose a folder of your own, such as$\r$\n$LOCALAPPDATA\Programs\homepanel"
    Abort
  ${EndIf}
FunctionEnd

Section "Home Panel"
  SetShellVarContext current
  ; A silent install skips the folder page: the same check here.
  Call FolderWritable
  ${If} $0 <> 1
    MessageBox MB_OK|MB_ICONSTOP "You cannot write to $INSTDIR without administrator rights: nothing was installed." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  SetOutPath "$INSTDIR"
  !insertmacro InstallFiles
  ; An edited configuration survives an upgrade: only a first install writes
  ; it, and notes the time it has then.
  SetOutPath "$INSTDIR"
  ${IfNot} ${FileExists} "$INSTDIR\homepanel.INI"
    File "${STAGE}/homepanel.INI"
    GetFileTime "$INSTDIR\homepanel.INI" $3 $4
    WriteRegStr HKCU "${APP_KEY}" "${WRITTEN_AT}" "$3 $4"
  ${EndIf}

  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcuts' working folder is the install folder (the current output
  ; path): the panel reads its lamp pictures from there.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\Home Panel.lnk" "$INSTDIR\homepanel.exe" "" "$INSTDIR\homepanel.exe" 0
  CreateShortcut "$SMPROGRAMS\Home Panel Controller Simulator.lnk" "$INSTDIR\controller-sim.exe" "" "$INSTDIR\controller-sim.exe" 0
  ; The settings open in Notepad, which every Windows has.
  CreateShortcut "$SMPROGRAMS\Home Panel settings.lnk" "$WINDIR\notepad.exe" '"$INSTDIR\homepanel.INI"' "$INSTDIR\homepanel.exe" 0 SW_SHOWNORMAL "" "Edit homepanel.INI, the settings of Home Panel"

  ; Listed in "Apps & features".
  WriteRegStr HKCU "${APP_KEY}" "DisplayName" "Home Panel"
  WriteRegStr HKCU "${APP_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${APP_KEY}" "Publisher" "homepanel"
  WriteRegStr HKCU "${APP_KEY}" "DisplayIcon" "$INSTDIR\homepanel.exe,0"
  WriteRegStr HKCU "${APP_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${APP_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${APP_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${APP_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${APP_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${APP_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "un.Home Panel" SecProgram
  SectionIn RO
  SetShellVarContext current
  Delete "$SMPROGRAMS\Home Panel.lnk"
  Delete "$SMPROGRAMS\Home Panel Controller Simulator.lnk"
  Delete "$SMPROGRAMS\Home Panel settings.lnk"
  !insertmacro UninstallFiles
  ; The INI as the installer wrote it goes; an edited one only when asked
  ; (the section below).
  ReadRegStr $3 HKCU "${APP_KEY}" "${WRITTEN_AT}"
  ClearErrors
  GetFileTime "$INSTDIR\homepanel.INI" $4 $5
  ${IfNot} ${Errors}
  ${AndIf} $3 == "$4 $5"
    Delete "$INSTDIR\homepanel.INI"
  ${EndIf}
  Delete "$INSTDIR\uninstall.exe"
  DeleteRegKey HKCU "${APP_KEY}"
SectionEnd

Section /o "un.Also remove my settings (homepanel.INI)" SecSettings
  Delete "$INSTDIR\homepanel.INI"
SectionEnd

Function un.onUninstSuccess
  ; Only an empty folder goes: a kept INI keeps it.
  RMDir "$INSTDIR"
FunctionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/RemoveSettings" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecSettings}
  ${EndIf}
FunctionEnd
