; The Windows installer: the programs and what they load, Start-menu entries
; for the window and the monitoring station, and an uninstaller. For one user
; (no administrator needed, under %LOCALAPPDATA%\Programs) or for everyone
; (Program Files); /CurrentUser or /AllUsers chooses on the command line, /S
; installs without asking. scripts/windows.sh package passes VERSION, STAGE
; (the folder of files to install), FILES (the uninstaller's list of them:
; Delete and RMDir lines), OUTFILE and ICON.
Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION | STAGE | FILES | OUTFILE
  !error "makensis -DVERSION=... -DSTAGE=... -DFILES=... -DOUTFILE=... kd7263-tool.nsi"
!endif

!define APP "kd7263-tool"
!define PRODUCT "KD7263 Setup Tool"
!define FOLDER "KD7263"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
; Where the install's folder is remembered, for the uninstaller and an update.
!define APP_KEY "Software\kd7263\${APP}-install"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${APP}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${APP_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallDir"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${APP_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallMode"
!include MultiUser.nsh
!include MUI2.nsh
!include x64.nsh

!define MUI_ABORTWARNING
; The programs' own icon, when scripts/windows.sh has drawn one (ICON).
!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!insertmacro MUI_PAGE_WELCOME
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP}.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString ToolLink ${LANG_ENGLISH} "KD7263 Setup Tool"
LangString ToolLink ${LANG_SIMPCHINESE} "KD7263 调试软件"
LangString StationLink ${LANG_ENGLISH} "KD7263 Monitoring Station"
LangString StationLink ${LANG_SIMPCHINESE} "KD7263 实时监测"
LangString UninstallLink ${LANG_ENGLISH} "Uninstall KD7263 Setup Tool"
LangString UninstallLink ${LANG_SIMPCHINESE} "卸载 KD7263 调试软件"
LangString Only64 ${LANG_ENGLISH} "This program needs a 64-bit Windows."
LangString Only64 ${LANG_SIMPCHINESE} "本软件需要 64 位 Windows。"

Var Chosen

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "$(Only64)" /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  ; A folder given with /D= wins over the install mode's default, which
  ; MultiUser would put in its place.
  StrCpy $Chosen $INSTDIR
  !insertmacro MULTIUSER_INIT
  ${If} $Chosen != ""
    StrCpy $INSTDIR $Chosen
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  ; An update replaces the plugins whole: one left from an older bundle
  ; would be loaded beside the new. Only in a folder that holds this program.
  ${If} ${FileExists} "$INSTDIR\${APP}.exe"
    RMDir /r "$INSTDIR\platforms"
    RMDir /r "$INSTDIR\styles"
    RMDir /r "$INSTDIR\sqldrivers"
    RMDir /r "$INSTDIR\imageformats"
    RMDir /r "$INSTDIR\translations"
  ${EndIf}
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; SHCTX is HKCU for one user, HKLM for everyone (MultiUser's choice).
  WriteRegStr SHCTX "${APP_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr SHCTX "${APP_KEY}" "InstallMode" "$MultiUser.InstallMode"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "KD7263 tool developers"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP}.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1

  ; $SMPROGRAMS is the user's or everyone's Start menu, by the same choice.
  CreateDirectory "$SMPROGRAMS\${FOLDER}"
  CreateShortcut "$SMPROGRAMS\${FOLDER}\$(ToolLink).lnk" "$INSTDIR\${APP}.exe"
  ; The monitoring station: the live view at once on the port that opened
  ; last, an hourly log under the user's folder, as on Linux.
  CreateShortcut "$SMPROGRAMS\${FOLDER}\$(StationLink).lnk" "$INSTDIR\${APP}.exe" \
    '--live --log-hourly --log "~/kd7263/station.csv"'
  CreateShortcut "$SMPROGRAMS\${FOLDER}\$(UninstallLink).lnk" "$INSTDIR\uninstall.exe" "/$MultiUser.InstallMode"
SectionEnd

Section "Uninstall"
  RMDir /r "$SMPROGRAMS\${FOLDER}"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  DeleteRegKey SHCTX "${APP_KEY}"
  DeleteRegKey /ifempty SHCTX "Software\kd7263"
  ; The programs' settings (HKCU\Software\kd7263\...) are the user's: they
  ; go with the program. Records and logs are data and stay.
  DeleteRegKey HKCU "Software\kd7263"
  ; The files this installer put there, by name, and their folders when
  ; empty: a folder chosen by the user may hold other things. The install's
  ; folder goes last.
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  ; The per-user programs folder, when this install made it and it is empty.
  ${If} $MultiUser.InstallMode == "CurrentUser"
    RMDir "$INSTDIR"
    RMDir "$LOCALAPPDATA\Programs"
  ${Else}
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd
