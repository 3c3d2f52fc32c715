{ ExecuteHDW.dll for Delphi and Free Pascal programs.

  Add this unit to the uses clause and call ExecuteHDW by its plain name.
  It compiles with Delphi and with Free Pascal in any mode (the unit switches
  Free Pascal to Delphi mode for itself). The module is imported when the
  program starts: ExecuteHDW.dll must be next to the program or on PATH, and
  it must be the build of the program's own bitness (a 32-bit program loads
  the 32-bit module, a 64-bit program the 64-bit one).

  What a host must keep in mind:
  - cdecl: the C calling convention, not Delphi's default register
    convention. The declaration below says so; a copy of it must too.
  - The result is the address of the module's own 40-byte result area, or
    nil. Never free it. The text there stays valid until the next call: copy
    it out (at most ExecuteHDWAreaSize bytes, cut at the first zero byte).
    An answer of ExecuteHDWAnswerSize bytes has no zero byte within them.
  - The fixed messages (registry and pipe errors) are code page 936 text:
    decode them with MultiByteToWideChar(ExecuteHDWCodePage, ...) or
    TEncoding.GetEncoding(ExecuteHDWCodePage), not as UTF-8 or the system
    code page.
  - pStarted is left untouched when nothing was launched (the registry key
    or value could not be read): set it to ExecuteHDWStartedUntouched before
    the call to tell that case apart from a failed launch (0). Use a plain
    Integer variable and pass its address, not an out parameter.
  - One call at a time per process: the result area is shared. }
unit ExecuteHDWApi;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

const
  ExecuteHDWModule = 'ExecuteHDW.dll';
  { Bytes in the result area, and the most of them a child's answer fills. }
  ExecuteHDWAreaSize = 40;
  ExecuteHDWAnswerSize = 20;
  { The code page of the fixed messages. }
  ExecuteHDWCodePage = 936;
  { A value the module never writes to pStarted (it writes 0 or nonzero
    after a launch), for a host to set before the call. }
  ExecuteHDWStartedUntouched = -1;

{ Runs "<InstallDir>\KVT.exe d" (pszCommandLine nil) or the host's own
  command line, waits for it while dispatching the calling thread's window
  messages, and returns the result area holding the first 20 bytes the child
  wrote, or a message. pStarted (may be nil) receives nonzero when the child
  started, 0 when the launch failed. }
function ExecuteHDW(pStarted: PInteger; pszCommandLine: PAnsiChar): PAnsiChar; cdecl;
  external ExecuteHDWModule name 'ExecuteHDW';

implementation

end.
