; The Windows installer: a per-user install that needs no administrator,
; so the INI beside the executable stays editable.
;   makensis -DVERSION=1.0 -DSTAGE=<folder> -DFILES=<files.nsh> -DICON=<ico> -DOUTFILE=<setup.exe> homepanel.nsi
; FILES lists the staged folder's files (scripts/windows writes it): the
; uninstaller removes exactly those, never a folder it did not make.
Unicode true
; A 64-bit installer for a 64-bit program (and a 64-bit Wine runs it).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define APP_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\homepanel"

Name "Home Panel ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\homepanel"
; An upgrade goes where the last install went.
InstallDirRegKey HKCU "${APP_KEY}" "InstallLocation"
Icon "${ICON}"
UninstallIcon "${ICON}"
ShowInstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!include "${FILES}"

Section "Home Panel"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !insertmacro InstallFiles
  ; An edited configuration survives an upgrade: only a first install writes it.
  SetOutPath "$INSTDIR"
  SetOverwrite off
  File "${STAGE}/homepanel.INI"
  SetOverwrite on

  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcuts' working folder is the install folder (the current output
  ; path): the panel reads its lamp pictures from there.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\Home Panel.lnk" "$INSTDIR\homepanel.exe" "" "$INSTDIR\homepanel.exe" 0
  CreateShortcut "$SMPROGRAMS\Home Panel Controller Simulator.lnk" "$INSTDIR\controller-sim.exe" "" "$INSTDIR\controller-sim.exe" 0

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

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Home Panel.lnk"
  Delete "$SMPROGRAMS\Home Panel Controller Simulator.lnk"
  !insertmacro UninstallFiles
  Delete "$INSTDIR\homepanel.INI"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${APP_KEY}"
SectionEnd
