{ A program that is not this project's: its own mode (objfpc, short strings)
  and its own names, using the unit ExecuteHDWApi as it ships. The Pascal
  host test compiles it to show that the unit builds unchanged into such a
  program. }
program OtherHost;
{$MODE OBJFPC}{$H-}
uses ExecuteHDWApi;
var
  Started: LongInt;
  Reply: PChar;
  Text: string[ExecuteHDWAreaSize];
begin
  Started := ExecuteHDWStartedUntouched;
  Reply := ExecuteHDW(@Started, nil);
  Text := '';
  if Reply <> nil then
    while (Length(Text) < ExecuteHDWAreaSize) and (Reply[Length(Text)] <> #0) do
      Text := Text + Reply[Length(Text)];
  WriteLn(Started, ' ', Text);
end.
