' A host written as the task manager's scripts are: it creates the control by its ProgID, sets
' and reads Tasking and the appearance properties, calls its methods and meets its errors. Every
' check that fails is printed and makes the script end with status 1.
Option Explicit

Dim failures
failures = 0

Sub Check(what, actual, expected)
  If actual = expected Then
    WScript.Echo "ok: " & what
  Else
    WScript.Echo "FAILED: " & what & ": got [" & actual & "], expected [" & expected & "]"
    failures = failures + 1
  End If
End Sub

Dim fm
Set fm = CreateObject("Ferrymark.Control")

' A script host loads no stored properties: Tasking holds the empty text of the control's load.
Check "Tasking of a control no container initialised", fm.Tasking, ""

fm.Tasking = "1|Call supplier|1"
Check "Tasking put", fm.Tasking, "1|Call supplier|1"
fm.SetTasking "2|Order paper"
Check "SetTasking", fm.Tasking, "2|Order paper"

fm.BackColor = &HFF00&
Check "BackColor", fm.BackColor, &HFF00&
fm.ForeColor = 255
Check "ForeColor", fm.ForeColor, 255
fm.Enabled = True
Check "Enabled", fm.Enabled, True
fm.BackStyle = 1
Check "BackStyle", fm.BackStyle, 1
fm.BorderStyle = 1
Check "BorderStyle", fm.BorderStyle, 1
fm.Refresh
Check "Font without a container", fm.Font Is Nothing, True

' Tasking gives back what it was given, whatever the text holds.
Dim given
given = "abc" & Chr(0) & "def"
fm.Tasking = given
Check "Tasking with a NUL keeps its length", Len(fm.Tasking), 7
Check "Tasking with a NUL", fm.Tasking = given, True
given = "1|a" & Chr(0) & "|" & Chr(0) & "|x"
fm.SetTasking given
Check "SetTasking with NULs in fields", fm.Tasking = given, True

' Failures come back as the script's errors, with the number of their kind and the control's
' description.
On Error Resume Next
Set fm.Font = Nothing
Check "putting Nothing as the font: Object required", Err.Number, 424
Check "its description", Err.Description, "Object required"
Err.Clear
fm.BackStyle = 100000
Check "a BackStyle past 16 bits: Overflow", Err.Number, 6
Err.Clear
fm.BackColor = "not a colour"
Check "a BackColor that is no number: Type mismatch", Err.Number, 13
Err.Clear
fm.UpdateTask Nothing, Nothing, Array(), 0, 0
Check "UpdateTask without a record: Type mismatch", Err.Number, 13
Err.Clear
On Error GoTo 0

Set fm = Nothing
If failures > 0 Then WScript.Quit 1
WScript.Echo "script host: all checks passed"
