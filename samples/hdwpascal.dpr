{ A console host in Delphi's dialect: calls ExecuteHDW once, with no command
  line or with the rest of its own command line, and shows what came back.
  Builds with Delphi (32- or 64-bit) and with Free Pascal in Delphi mode:
    fpc -Mdelphi -Twin64 -Fu<folder of ExecuteHDWApi.pas> hdwpascal.dpr

  It prints, one item a line:
    command line: the one passed, or the default
    launch: started (N), failed (0), or untouched (nothing was launched)
    returned: the result area, or null
    text: the area's text (at most 40 bytes, cut at the first zero byte),
          decoded from code page 936
    area: the 40 bytes of the area in hex
  Lines go to a console as UTF-16 and to a file or pipe as UTF-8.

  Exit status: 0 the child started, 1 it started but the call returned null
  (its answer begins with a space), 2 nothing was launched, 3 the launch
  failed. }
program hdwpascal;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$APPTYPE CONSOLE}

uses
  Windows,
  SysUtils,
  ExecuteHDWApi;

const
  DefaultCommandLine = '(default: <InstallDir>\KVT.exe d)';
  ExitStarted = 0;
  ExitNullAfterLaunch = 1;
  ExitNothingLaunched = 2;
  ExitLaunchFailed = 3;

{ Writes a line: UTF-16 to a console, UTF-8 to anything else. }
procedure Say(const Line: UnicodeString);
var
  Output: THandle;
  Mode, Written: DWORD;
  Text: UnicodeString;
  Bytes: AnsiString;
  Size: Integer;
begin
  Output := GetStdHandle(STD_OUTPUT_HANDLE);
  Mode := 0;
  Written := 0;
  Bytes := '';
  Text := Line + #13#10;
  if GetConsoleMode(Output, Mode) then
  begin
    WriteConsoleW(Output, PWideChar(Text), Length(Text), Written, nil);
    Exit;
  end;
  Size := WideCharToMultiByte(CP_UTF8, 0, PWideChar(Text), Length(Text), nil,
    0, nil, nil);
  SetLength(Bytes, Size);
  WideCharToMultiByte(CP_UTF8, 0, PWideChar(Text), Length(Text),
    PAnsiChar(Bytes), Size, nil, nil);
  WriteFile(Output, PAnsiChar(Bytes)^, Size, Written, nil);
end;

{ The rest of this program's command line after its own name, or nil. }
function OwnArguments: PAnsiChar;
var
  Line: PAnsiChar;
  Quoted: Boolean;
begin
  Line := GetCommandLineA;
  Quoted := False;
  while (Line^ <> #0) and (Quoted or not (Line^ in [' ', #9])) do
  begin
    if Line^ = '"' then
      Quoted := not Quoted;
    Inc(Line);
  end;
  while Line^ in [' ', #9] do
    Inc(Line);
  if Line^ = #0 then
    Result := nil
  else
    Result := Line;
end;

{ The text at the area: at most ExecuteHDWAreaSize bytes, cut at the first
  zero byte (an answer of 20 bytes has none of its own). A copy, because the
  area changes on the next call. }
function CopyText(Area: PAnsiChar): AnsiString;
var
  Size: Integer;
begin
  Size := 0;
  while (Size < ExecuteHDWAreaSize) and (Area[Size] <> #0) do
    Inc(Size);
  SetString(Result, Area, Size);
end;

function DecodeCodePage936(const Bytes: AnsiString): UnicodeString;
var
  Size: Integer;
begin
  Result := '';
  if Bytes = '' then
    Exit;
  Size := MultiByteToWideChar(ExecuteHDWCodePage, 0, PAnsiChar(Bytes),
    Length(Bytes), nil, 0);
  SetLength(Result, Size);
  MultiByteToWideChar(ExecuteHDWCodePage, 0, PAnsiChar(Bytes), Length(Bytes),
    PWideChar(Result), Size);
end;

function AreaInHex(Area: PAnsiChar): UnicodeString;
var
  I: Integer;
begin
  Result := 'area:';
  for I := 0 to ExecuteHDWAreaSize - 1 do
    Result := Result + ' ' + UnicodeString(LowerCase(IntToHex(Ord(Area[I]), 2)));
end;

function LaunchReport(Started: Integer): UnicodeString;
begin
  if Started = ExecuteHDWStartedUntouched then
    Result := 'launch: untouched (nothing was launched)'
  else if Started = 0 then
    Result := 'launch: failed (0)'
  else
    Result := 'launch: started (' + UnicodeString(IntToStr(Started)) + ')';
end;

var
  CommandLine, Area: PAnsiChar;
  Started: Integer;
begin
  CommandLine := OwnArguments;
  Started := ExecuteHDWStartedUntouched;
  Area := ExecuteHDW(@Started, CommandLine);

  if CommandLine = nil then
    Say('command line: ' + DefaultCommandLine)
  else
    Say('command line: ' + UnicodeString(AnsiString(CommandLine)));
  Say(LaunchReport(Started));
  if Area = nil then
    Say('returned: null')
  else
  begin
    Say('returned: the result area');
    Say('text: ' + DecodeCodePage936(CopyText(Area)));
    Say(AreaInHex(Area));
  end;

  if Started = ExecuteHDWStartedUntouched then
    ExitCode := ExitNothingLaunched
  else if Started = 0 then
    ExitCode := ExitLaunchFailed
  else if Area = nil then
    ExitCode := ExitNullAfterLaunch
  else
    ExitCode := ExitStarted;
end.
