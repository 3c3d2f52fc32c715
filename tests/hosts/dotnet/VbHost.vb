' The VB.NET declaration that the README shows (Declaration.vb, compiled with
' this file) in a program, run by tests/hosts/dotnet-host-test.sh: one call
' with the default command line, then the launch result and the area's bytes
' up to the first zero (at most 40), printable ASCII as it is and every other
' byte as \xHH:
'
'   started 1, area KVT:ready
Imports System
Imports System.Runtime.InteropServices
Imports System.Text

Module VbHost
    Function Main() As Integer
        Dim started As Integer = -1
        Dim area As IntPtr = NativeMethods.ExecuteHDW(started, Nothing)
        Dim shown As New StringBuilder()
        If area = IntPtr.Zero Then
            shown.Append("null")
        Else
            Dim bytes(39) As Byte
            Marshal.Copy(area, bytes, 0, bytes.Length)
            For Each value As Byte In bytes
                If value = 0 Then Exit For
                If value >= &H20 AndAlso value < &H7F Then
                    shown.Append(Convert.ToChar(value))
                Else
                    shown.AppendFormat("\x{0:x2}", value)
                End If
            Next
        End If
        Console.WriteLine("started {0}, area {1}", started, shown)
        Return 0
    End Function
End Module
