; The Windows installer of Quorvin, built by scripts/package with makensis:
;   makensis -DVERSION=x.y.z -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe> quorvin.nsi
; It installs for the current user only, without administrator rights, into
; the user's local programs folder, and registers an uninstaller in the
; installed-programs list (HKCU). The user's data folder (Documents\Quorvin)
; is never touched.
;
; Silent use: setup.exe /S [/AUTOSTART] [/D=folder]   (/D must come last)
;             uninstall.exe /S

; A 64-bit installer, like the programs it installs (and runnable where only
; 64-bit Windows programs run).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!ifndef VERSION | STAGE | OUTFILE
  !error "define VERSION, STAGE and OUTFILE (see the head of this file)"
!endif

!define PRODUCT "Quorvin"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvin"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APP_KEY "Software\Quorvin"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Quorvin"
InstallDirRegKey HKCU "${APP_KEY}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION}"

!define MUI_ICON "${STAGE}/quorvin.ico"
!define MUI_UNICON "${STAGE}/quorvin.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\Quorvin.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Quorvinを起動する"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\readme.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "お読みください (readme.txt) を開く"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "Japanese"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_JAPANESE} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "FileDescription" "Quorvin ${VERSION} セットアップ"
VIAddVersionKey /LANG=${LANG_JAPANESE} "LegalCopyright" "Copyright (c) 2026 The Quorvin authors (MIT License)"

Section "Quorvin 本体 (必須)" SecMain
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=Quorvin.exe" "${STAGE}/Quorvin.exe"
  File "/oname=QuorvinServer.exe" "${STAGE}/QuorvinServer.exe"
  File "/oname=readme.txt" "${STAGE}/readme.txt"
  File "/oname=LICENSE.txt" "${STAGE}/LICENSE.txt"
  File "/oname=OpenSSL-LICENSE.txt" "${STAGE}/OpenSSL-LICENSE.txt"
  File "/oname=miniupnpc-LICENSE.txt" "${STAGE}/miniupnpc-LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Start menu: the shortcuts start in the program folder (QuorvinServer keeps
  ; its quorvinServer.ini in its working folder).
  CreateDirectory "$SMPROGRAMS\Quorvin"
  CreateShortcut "$SMPROGRAMS\Quorvin\Quorvin.lnk" "$INSTDIR\Quorvin.exe" "" "$INSTDIR\Quorvin.exe" 0 SW_SHOWNORMAL "" "グループチャット Quorvin"
  CreateShortcut "$SMPROGRAMS\Quorvin\QuorvinServer.lnk" "$INSTDIR\QuorvinServer.exe" "" "$INSTDIR\QuorvinServer.exe" 0 SW_SHOWNORMAL "" "Quorvin のランデブーサーバー"

  ; "Start with Windows" is chosen by its own section; a new install without
  ; it removes an earlier choice.
  DeleteRegValue HKCU "${RUN_KEY}" "Quorvin"

  WriteRegStr HKCU "${APP_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Quorvin ${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Quorvin authors"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Quorvin.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section /o "Windows の起動時に Quorvin を起動する" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "Quorvin" '"$INSTDIR\Quorvin.exe"'
SectionEnd

Function .onInit
  ; /AUTOSTART on the command line chooses "start with Windows" (for /S).
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/AUTOSTART" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
FunctionEnd

; The uninstaller removes what the installer put in place and nothing else:
; the data folder (Documents\Quorvin) stays as it is.
Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\Quorvin.exe"
  Delete "$INSTDIR\QuorvinServer.exe"
  Delete "$INSTDIR\quorvinServer.ini"
  Delete "$INSTDIR\readme.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\OpenSSL-LICENSE.txt"
  Delete "$INSTDIR\miniupnpc-LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Quorvin\Quorvin.lnk"
  Delete "$SMPROGRAMS\Quorvin\QuorvinServer.lnk"
  RMDir "$SMPROGRAMS\Quorvin"

  DeleteRegValue HKCU "${RUN_KEY}" "Quorvin"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${APP_KEY}"
SectionEnd
