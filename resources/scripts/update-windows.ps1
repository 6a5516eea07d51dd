# Applies a downloaded Halvane update after the launcher has quit: checks the
# package and the installation, waits for the launcher and the game to exit,
# copies the new files over the installation keeping a backup of every replaced
# file (put back if anything fails), writes update.log and restarts the launcher.
# Kept in step with the Linux update program (updater/apply_update).
#
# Every failure, from the first line on, ends in the failure box and, where the
# work folder is safe to write, in the log: the parameters are plain text
# checked below (a binding error would end the run before this script ran), and
# nothing outside the one try below can throw. Paths never reach a parameter
# that takes wildcards: an install folder such as "Halvane [VR]" names itself.
param(
    [string]$Archive,
    [string]$Destination,
    [string]$LauncherPid,
    [string]$ExpectedHash,
    [switch]$NoRestart,
    [switch]$Quiet
)

$MaxEntries = 20000
$MaxUnpackedBytes = 4294967296
# Successful updates of one installation whose work folders (and backups) are kept.
$KeptEarlierUpdates = 3
$WorkFolderPrefix = 'Halvane-update-'
$SuccessLogStart = 'Update installed successfully.'
# Written first, naming the installation: the launcher waits for it before it quits.
$HelperStartedMarker = 'helper-started'
# Written before the first write into the installation, naming it.
$InstallStartedMarker = 'install-started'
# Its first byte is locked for as long as the step runs: a launcher that can take
# the lock while the markers above stay knows the step was stopped part way.
$StepLockName = 'step.lock'
# In the installation, its first byte locked from the run's first act on the
# installation to its end: one step at a time per installation. It stays.
$InstallLockName = 'halvane-update.lock'
# A file being written lands first beside its destination under its name and
# the run's own suffix, ".halvane-update-" and a tag from the work folder's
# name (older runs wrote ".halvane-update.tmp"). Such names are a run's alone.
$TemporaryTagLength = 8
$TemporaryNamePattern = '^.+\.halvane-update(-[A-Za-z0-9]{1,8})?(-old)?\.tmp$'
# A file another program holds open is tried again this often, this long apart.
$InUseTries = 10
$InUseDelayMilliseconds = 300
# Windows PowerShell 5.1 runs on .NET Framework, which takes no longer file or folder
# path whatever the system allows; the launcher refuses such an installation first.
$MaxPathLength = 259
$MaxFolderPathLength = 247
# What the step's temporary names may add to an installed file's path.
$TemporaryNameRoom = 40
# The start of the log of a run that could not begin; the launcher shows the rest.
$HelperNoteStart = 'Update helper: '

$AttributeReadOnly = 0x1
$AttributeFolder = 0x10
$AttributeReparse = 0x400

$work = $null
$target = $null
$launcher = $null
# Nothing is written into a work folder that has not passed its checks.
$workChecked = $false
# The open step.lock, held locked until the step ends.
$stepLock = $null
# Another run holds step.lock: its files are left alone.
$stepLockBusy = $false
# The open installation lock, held locked until the step ends.
$installLock = $null
# The suffix of this run's temporaries in the installation.
$temporarySuffix = '.halvane-update.tmp'
# Once every file is in place nothing undoes the update.
$installFinished = $false

function Fail([string]$message) { throw $message }

# The attributes of what stands at $path itself, a junction or link not followed
# (a dangling one too); $null when nothing does.
function Get-OwnAttributes([string]$path) {
    try {
        return [int][IO.File]::GetAttributes($path)
    } catch {
        $reason = $_.Exception
        while ($null -ne $reason.InnerException) { $reason = $reason.InnerException }
        if ($reason -is [IO.FileNotFoundException] -or $reason -is [IO.DirectoryNotFoundException]) { return $null }
        throw
    }
}

# Only real links redirect a path: symbolic links, junctions and mount points
# (these two share one reparse tag, which PowerShell shows as Junction). Other
# reparse points, such as OneDrive's folders and files compressed with
# "compact /exe", are plain files and folders. One whose kind cannot be read is
# taken for a link.
function Test-Link([string]$path) {
    $attributes = Get-OwnAttributes $path
    if ($null -eq $attributes -or ($attributes -band $AttributeReparse) -eq 0) { return $false }
    try {
        $item = Get-Item -LiteralPath $path -Force
    } catch {
        return $true
    }
    return @('SymbolicLink', 'Junction') -contains [string]$item.LinkType
}

# What stands at $path itself: 'Link', 'Folder', 'File', or $null when nothing does.
function Get-Kind([string]$path) {
    $attributes = Get-OwnAttributes $path
    if ($null -eq $attributes) { return $null }
    if (Test-Link $path) { return 'Link' }
    if (($attributes -band $AttributeFolder) -ne 0) { return 'Folder' }
    return 'File'
}

function Test-PlainFile([string]$path) {
    return (Get-Kind $path) -eq 'File'
}

# Removes $path and everything below it; a junction or link is removed itself, never followed.
function Remove-Tree([string]$path) {
    $attributes = Get-OwnAttributes $path
    if ($null -eq $attributes) { return }
    if (Test-Link $path) {
        if (($attributes -band $AttributeFolder) -ne 0) { [IO.Directory]::Delete($path) } else { [IO.File]::Delete($path) }
        return
    }
    if (($attributes -band $AttributeReadOnly) -ne 0) {
        [IO.File]::SetAttributes($path, [IO.FileAttributes]($attributes -band -bnot $AttributeReadOnly))
    }
    if (($attributes -band $AttributeFolder) -ne 0) {
        foreach ($entry in [IO.Directory]::GetFileSystemEntries($path)) { Remove-Tree $entry }
        [IO.Directory]::Delete($path)
    } else {
        [IO.File]::Delete($path)
    }
}

# Makes way for a file of the step's own at $path: a junction or link there goes
# (not what it points to), and so does a file; a folder is refused.
function Clear-WorkName([string]$path) {
    $attributes = Get-OwnAttributes $path
    if ($null -eq $attributes) { return }
    if ((Get-Kind $path) -eq 'Folder') {
        Fail "Cannot write ${path}: a folder stands there."
    }
    Remove-Tree $path
}

# Writes the file $name of the work folder whole: through a temporary made
# exclusively beside it and then moved to its name, so a link in either place
# is replaced, never written through. Put in place as the installation's files
# are, so a file an antivirus holds for a moment is tried again.
function Write-WorkFile([string]$name, [string]$text) {
    $path = [IO.Path]::Combine($work, $name)
    $temporary = $path + '.tmp'
    Clear-WorkName $temporary
    $stream = New-Object IO.FileStream($temporary, [IO.FileMode]::CreateNew, [IO.FileAccess]::Write, [IO.FileShare]::None)
    try {
        $bytes = $utf8.GetBytes($text)
        $stream.Write($bytes, 0, $bytes.Length)
        $stream.Flush($true)
    } finally {
        $stream.Dispose()
    }
    if (-not (Test-PlainFile $path)) { Clear-WorkName $path }
    Move-Into $temporary $path
}

# The folder $path of the work folder, made when missing; an earlier attempt's is
# used again, but a junction, a link or a file there is refused.
function New-WorkFolder([string]$path) {
    $attributes = Get-OwnAttributes $path
    if ($null -eq $attributes) {
        [void][IO.Directory]::CreateDirectory($path)
    } elseif ((Get-Kind $path) -ne 'Folder') {
        Fail "Cannot create ${path}: something that is not a folder stands there."
    }
}

# Whoever else could write to the work folder could put links where the step
# writes, or swap the package: it must be a real folder of this user's, and
# only this user, the system and the administrators may write to it.
function Assert-WorkFolder {
    if (Test-Link $work) {
        Fail "The update work folder $work is a link; nothing was installed."
    }
    $sid = [Security.Principal.SecurityIdentifier]
    $me = [Security.Principal.WindowsIdentity]::GetCurrent().User.Value
    # The user, SYSTEM, Administrators, TrustedInstaller, and CREATOR OWNER and
    # OWNER RIGHTS (both stand for the owner, which must be one of the others).
    $trusted = @($me, 'S-1-5-18', 'S-1-5-32-544',
        'S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464', 'S-1-3-0', 'S-1-3-4')
    # Rights that change what is in the folder or who may: write data, append
    # data, delete children, delete, change permissions, take ownership, and
    # the generic write and all.
    $writeRights = 0x2 -bor 0x4 -bor 0x40 -bor 0x10000 -bor 0x40000 -bor 0x80000 -bor 0x10000000 -bor 0x40000000
    $security = [IO.Directory]::GetAccessControl($work)
    $others = @($me, 'S-1-5-18', 'S-1-5-32-544') -notcontains $security.GetOwner($sid).Value
    # Rules that only pass on to what is made inside count too: the backup is made there.
    foreach ($rule in $security.GetAccessRules($true, $true, $sid)) {
        if ($rule.AccessControlType -ne [Security.AccessControl.AccessControlType]::Allow) { continue }
        if ($trusted -contains $rule.IdentityReference.Value) { continue }
        if (([int]$rule.FileSystemRights -band $writeRights) -ne 0) { $others = $true }
    }
    if ($others) {
        Fail "Other users can write to the update work folder $work; nothing was installed."
    }
}

# Opens step.lock and locks its first byte; the lock lasts as long as the
# returned stream stays open. A link at its name is removed, never opened
# through. The launcher opens the file to try the lock: it is shared.
function Open-StepLock {
    $path = [IO.Path]::Combine($work, $StepLockName)
    if ((Get-Kind $path) -eq 'Link') { Remove-Tree $path }
    $share = [IO.FileShare]::ReadWrite -bor [IO.FileShare]::Delete
    $stream = [IO.File]::Open($path, [IO.FileMode]::OpenOrCreate, [IO.FileAccess]::ReadWrite, $share)
    try {
        # Swapped for a link between the look and the open: what was opened is not known.
        if ((Get-Kind $path) -ne 'File') { Fail "Cannot lock ${path}: something that is not a file stands there." }
        # A launcher trying the lock holds it for a moment.
        for ($try = 1; ; $try++) {
            try {
                $stream.Lock(0, 1)
                break
            } catch {
                if (-not (Test-InUse $_.Exception)) { throw }
                if ($try -ge $InUseTries) {
                    $script:stepLockBusy = $true
                    Fail "Another update is running from $work; nothing was installed."
                }
                Start-Sleep -Milliseconds $InUseDelayMilliseconds
            }
        }
    } catch {
        $stream.Dispose()
        throw
    }
    return $stream
}

# Opens the installation's lock file and locks its first byte, as Open-StepLock
# does with step.lock; another run that holds it stops this one before it changes
# anything. $null when no folder (or a link) stands at the installation: the
# checks that follow say so in their own words.
function Open-InstallLock {
    if ((Get-Kind $target) -ne 'Folder') { return $null }
    $path = [IO.Path]::Combine($target, $InstallLockName)
    if (@('Link', 'Folder') -contains (Get-Kind $path)) {
        Fail "Cannot lock the installation ${target}: something that is not a file stands at $path."
    }
    # Not shared for deletion: while a run holds it, no one (another user of a writable
    # install folder neither) can delete it and let a second run lock a new file there.
    $share = [IO.FileShare]::ReadWrite
    $stream = [IO.File]::Open($path, [IO.FileMode]::OpenOrCreate, [IO.FileAccess]::ReadWrite, $share)
    try {
        if ((Get-Kind $path) -ne 'File') { Fail "Cannot lock the installation ${target}: something that is not a file stands at $path." }
        # A launcher asking whether a step runs holds it for a moment.
        for ($try = 1; ; $try++) {
            try {
                $stream.Lock(0, 1)
                break
            } catch {
                if (-not (Test-InUse $_.Exception)) { throw }
                if ($try -ge $InUseTries) {
                    Fail ("Another update of $target is running, so this one changed nothing. Close the launcher " +
                        'and the game so that it can finish; it starts the launcher again when it ends.')
                }
                Start-Sleep -Milliseconds $InUseDelayMilliseconds
            }
        }
    } catch {
        $stream.Dispose()
        throw
    }
    return $stream
}

# The suffix of this run's temporaries: the letters and digits of the work
# folder's name after its prefix, the first few of them.
function Get-TemporarySuffix {
    $name = [IO.Path]::GetFileName($work)
    if ($name.StartsWith($WorkFolderPrefix, [StringComparison]::Ordinal)) { $name = $name.Substring($WorkFolderPrefix.Length) }
    $tag = $name -creplace '[^A-Za-z0-9]', ''
    if ($tag.Length -gt $TemporaryTagLength) { $tag = $tag.Substring(0, $TemporaryTagLength) }
    if ($tag.Length -eq 0) { return '.halvane-update.tmp' }
    return ".halvane-update-$tag.tmp"
}

# Ends the run's hold on the work folder: everything but $keep goes, then the
# markers, install-started last (a run stopped on the way still leaves the one
# that tells the most), then step.lock once nothing tells of a run any more, and
# last the hold on the installation.
function Close-Step([string[]]$keep) {
    foreach ($entry in [IO.Directory]::GetFileSystemEntries($work)) {
        $name = [IO.Path]::GetFileName($entry)
        if ($keep -contains $name -or @($HelperStartedMarker, $InstallStartedMarker, $StepLockName) -contains $name) { continue }
        try { Remove-Tree $entry } catch { }
    }
    # One that cannot go keeps those after it.
    try {
        foreach ($marker in @($HelperStartedMarker, $InstallStartedMarker)) {
            if ($keep -notcontains $marker) { Remove-Tree ([IO.Path]::Combine($work, $marker)) }
        }
    } catch { }
    if ($null -ne $stepLock) {
        $stepLock.Dispose()
        $script:stepLock = $null
    }
    Remove-Tree ([IO.Path]::Combine($work, $StepLockName))
    if ($null -ne $installLock) {
        $installLock.Dispose()
        $script:installLock = $null
    }
}

# The launcher that started this run, held by its process handle from the start:
# a process id that Windows gives to another program after the launcher exits
# would keep the update waiting. $null when it has exited already.
function Open-Launcher {
    $id = 0
    if (-not [int]::TryParse($LauncherPid, [ref]$id) -or $id -le 0) { Fail "The launcher's process id $LauncherPid is not a number." }
    try {
        $process = [Diagnostics.Process]::GetProcessById($id)
        [void]$process.Handle
        return $process
    } catch {
        return $null
    }
}

function Test-Blocked {
    if ($null -ne $launcher -and -not $launcher.HasExited) { return $true }
    foreach ($process in @(Get-Process -Name 'Halvane', 'brennock' -ErrorAction SilentlyContinue)) {
        $path = $null
        $reason = $null
        try { $path = $process.Path } catch { $reason = $_.Exception.Message }
        if ([string]::IsNullOrEmpty($path)) {
            if ($process.HasExited) { continue }
            if ([string]::IsNullOrEmpty($reason)) { $reason = 'Access is denied.' }
            # Another user's or an elevated program: its folder is hidden from this one.
            Fail ("Cannot check whether a game executable is still open. $($process.ProcessName) " +
                "(process $($process.Id)) cannot be examined: $reason Close it, or end it in Task Manager, " +
                'then check for updates again.')
        }
        $folder = [IO.Path]::GetDirectoryName([IO.Path]::GetFullPath($path)).TrimEnd('\')
        if ([string]::Equals($folder, $target, [StringComparison]::OrdinalIgnoreCase)) { return $true }
    }
    return $false
}

# 3: no junction or link on the way to the installation.
function Assert-NoLinkToTarget {
    $walk = $target
    while (-not [string]::IsNullOrEmpty($walk)) {
        if (Test-Link $walk) { Fail 'Updates through junctions/symlinks are not supported.' }
        $parent = [IO.Path]::GetDirectoryName($walk)
        if ($parent -eq $walk) { break }
        $walk = $parent
    }
}

# A path .NET Framework would refuse stops the run before anything changes, with a
# reason the player can act on. $room: what a name made from it may add.
function Assert-PathFits([string]$path, [int]$room = 0) {
    $cut = $path.LastIndexOf('\')
    $folderLength = if ($cut -gt 0) { $cut } else { 0 }
    if ($path.Length + $room -gt $MaxPathLength -or $folderLength -gt $MaxFolderPathLength) {
        Fail ("The path $path is too long for the update helper: Windows PowerShell takes paths of at most " +
            "$MaxPathLength characters. Move Halvane to a folder with a shorter path, then check for updates again.")
    }
}

# 8: no junction or link where a file lands.
function Assert-NoLinkAt([string]$relative) {
    $walk = $target
    foreach ($part in ($relative -split '[\\/]')) {
        $walk = [IO.Path]::Combine($walk, $part)
        if (Test-Link $walk) { Fail 'Update destination contains a junction/symlink.' }
    }
}

# The folders on the way to $relative in the installation, each one made recorded.
function New-InstallFolders([string]$relative) {
    $parts = @($relative -split '[\\/]')
    $walk = $target
    $walked = ''
    for ($i = 0; $i -lt $parts.Count - 1; $i++) {
        $walk = [IO.Path]::Combine($walk, $parts[$i])
        $walked = if ($walked) { [IO.Path]::Combine($walked, $parts[$i]) } else { $parts[$i] }
        $attributes = Get-OwnAttributes $walk
        if ($null -eq $attributes) {
            [void][IO.Directory]::CreateDirectory($walk)
            $madeFolders.Add($walked)
        } elseif (Test-Link $walk) {
            Fail 'Update destination contains a junction/symlink.'
        } elseif (($attributes -band $AttributeFolder) -eq 0) {
            Fail "Cannot create the folder $walk over a file."
        }
    }
}

# True when the failure is another program holding the file open: a sharing
# violation or a lock violation.
function Test-InUse($exception) {
    while ($null -ne $exception) {
        $code = $exception.HResult -band 0xFFFF
        if ($exception -is [IO.IOException] -and @(32, 33) -contains $code) { return $true }
        $exception = $exception.InnerException
    }
    return $false
}

# True when the volume cannot replace a file in one step, as some network shares
# cannot: the replaced file could not be removed (1175), the new one could not be
# moved in (1176), or replacing is not supported there at all (50).
function Test-CannotReplace($exception) {
    while ($null -ne $exception) {
        $code = $exception.HResult -band 0xFFFF
        if ($exception -is [IO.IOException] -and @(50, 1175, 1176) -contains $code) { return $true }
        $exception = $exception.InnerException
    }
    return $false
}

# Puts $temporary in the place of $to by moves, where the volume cannot replace:
# the old file is moved aside, and back again should the new one not move in.
# A failed replace may have removed $to already; then the new file moves in.
function Move-Over([string]$temporary, [string]$to) {
    if ($null -eq (Get-OwnAttributes $to)) {
        [IO.File]::Move($temporary, $to)
        return
    }
    $aside = $temporary -replace '\.tmp$', '-old.tmp'
    if ($aside -eq $temporary) { $aside = $temporary + '-old.tmp' }
    if ($null -ne (Get-OwnAttributes $aside)) { Remove-Tree $aside }
    [IO.File]::Move($to, $aside)
    try {
        [IO.File]::Move($temporary, $to)
    } catch {
        try { [IO.File]::Move($aside, $to) } catch { }
        throw
    }
    try { [IO.File]::Delete($aside) } catch { }
}

# Puts $temporary in the place of $to in one step: a rename on the same volume,
# so $to is always whole, old or new. A file in use is tried again a few times.
function Move-Into([string]$temporary, [string]$to) {
    for ($try = 1; ; $try++) {
        try {
            if ($null -ne (Get-OwnAttributes $to)) {
                # Metadata the volume cannot carry over (permissions the player may not change
                # on a share) does not stop the replace.
                try {
                    [IO.File]::Replace($temporary, $to, [System.Management.Automation.Language.NullString]::Value, $true)
                } catch {
                    if (-not (Test-CannotReplace $_.Exception)) { throw }
                    Move-Over $temporary $to
                }
            } else {
                [IO.File]::Move($temporary, $to)
            }
            return
        } catch {
            if (-not (Test-InUse $_.Exception)) { throw }
            if ($try -ge $InUseTries) {
                Fail "$to is in use by another program. Close the game and any program that has it open, then check for updates again."
            }
            Start-Sleep -Milliseconds $InUseDelayMilliseconds
        }
    }
}

function Copy-Over([string]$from, [string]$to) {
    # Through a temporary file beside the destination, on its volume.
    $temporary = $to + $temporarySuffix
    # Moved onto a folder, the file would land inside it.
    $attributes = Get-OwnAttributes $to
    if ($null -ne $attributes -and ($attributes -band $AttributeFolder) -ne 0) {
        Fail "Cannot replace the folder $to with a file."
    }
    try {
        Clear-InstallName $temporary
        [IO.File]::Copy($from, $temporary, $false)
        Move-Into $temporary $to
    } catch {
        # A partial copy must not stay behind, nor hold room that a put-back needs.
        try { [IO.File]::Delete($temporary) } catch { }
        throw
    }
}

# Removes the temporaries that runs stopped part way left in the installation:
# plain files named as a run names them, never in the player's folder "user",
# never through a junction or link. Only a run that holds the installation's
# lock gets here, so no running step's file is among them.
function Remove-LeftoverTemporaries {
    $pending = New-Object System.Collections.Generic.Queue[string]
    $pending.Enqueue($target)
    while ($pending.Count -gt 0) {
        $folder = $pending.Dequeue()
        # A folder that cannot be listed keeps what it holds; the update goes on.
        $entries = @()
        try { $entries = [IO.Directory]::GetFileSystemEntries($folder) } catch { }
        foreach ($entry in $entries) {
            try {
                $kind = Get-Kind $entry
                $name = [IO.Path]::GetFileName($entry)
                if ($kind -eq 'Folder') {
                    if ($folder -ne $target -or -not [string]::Equals($name, 'user', [StringComparison]::OrdinalIgnoreCase)) {
                        $pending.Enqueue($entry)
                    }
                } elseif ($kind -eq 'File' -and $name -cmatch $TemporaryNamePattern) {
                    Clear-InstallName $entry
                }
            } catch { }
        }
    }
}

# A temporary of an earlier attempt goes; a link or folder there is refused.
function Clear-InstallName([string]$path) {
    $kind = Get-Kind $path
    if ($null -eq $kind) { return }
    if ($kind -ne 'File') { Fail 'Update destination contains a junction/symlink.' }
    [IO.File]::SetAttributes($path, [IO.FileAttributes]::Normal)
    [IO.File]::Delete($path)
}

# True when both are plain files with the same bytes.
function Test-SameFile([string]$first, [string]$second) {
    if (-not (Test-PlainFile $first) -or -not (Test-PlainFile $second)) { return $false }
    try {
        $digests = foreach ($path in $first, $second) {
            $stream = [IO.File]::Open($path, [IO.FileMode]::Open, [IO.FileAccess]::Read, [IO.FileShare]::ReadWrite)
            try {
                $hasher = [Security.Cryptography.SHA256]::Create()
                try { $stream.Length.ToString() + ':' + [BitConverter]::ToString($hasher.ComputeHash($stream)) }
                finally { $hasher.Dispose() }
            } finally {
                $stream.Dispose()
            }
        }
        return [string]::Equals($digests[0], $digests[1], [StringComparison]::Ordinal)
    } catch {
        return $false
    }
}

# Undoes the install: the created files are moved aside first (on a full disk they
# hold the room the replaced ones need), then the replaced ones are put back unless
# they still match their backup; what failed is tried again while that helps.
# The result is judged by what is on disk afterwards.
function Restore-Installation {
    $steps = New-Object System.Collections.Generic.List[object]
    foreach ($relative in $created) { $steps.Add(@{ Relative = $relative; Created = $true; Error = $null }) }
    foreach ($relative in $replaced) { $steps.Add(@{ Relative = $relative; Created = $false; Error = $null }) }
    $attempt = {
        param($step)
        $step.Error = $null
        $inInstall = [IO.Path]::Combine($target, $step.Relative)
        try {
            if ($step.Created) {
                if ($null -eq (Get-OwnAttributes $inInstall)) { return }
                New-WorkFolder $incomplete
                $aside = [IO.Path]::Combine($incomplete, $step.Relative)
                [void][IO.Directory]::CreateDirectory(([IO.Path]::GetDirectoryName($aside)))
                Remove-Tree $aside
                [IO.File]::Move($inInstall, $aside)
            } else {
                $saved = [IO.Path]::Combine($backup, $step.Relative)
                if (-not (Test-SameFile $inInstall $saved)) {
                    Assert-NoLinkAt $step.Relative
                    Copy-Over $saved $inInstall
                }
            }
        } catch {
            $step.Error = $_.Exception.Message
        }
    }
    foreach ($step in $steps) { & $attempt $step }
    do {
        $progress = $false
        foreach ($step in $steps) {
            if ($null -eq $step.Error) { continue }
            & $attempt $step
            if ($null -eq $step.Error) { $progress = $true }
        }
    } while ($progress)

    # The folders made for the new files go too, innermost first; one that still holds something stays.
    for ($i = $madeFolders.Count - 1; $i -ge 0; $i--) {
        try { [IO.Directory]::Delete(([IO.Path]::Combine($target, $madeFolders[$i]))) } catch { }
    }

    $report = @{
        Errors = New-Object System.Collections.Generic.List[string]
        NotPutBack = New-Object System.Collections.Generic.List[string]
        NotMovedOut = New-Object System.Collections.Generic.List[string]
    }
    foreach ($step in $steps) {
        $inInstall = [IO.Path]::Combine($target, $step.Relative)
        if ($step.Created) {
            try { if ($null -eq (Get-OwnAttributes $inInstall)) { continue } } catch { }
            $report.NotMovedOut.Add($step.Relative)
            $report.Errors.Add($(if ($step.Error) { $step.Error } else { "$inInstall is still in the installation" }))
        } else {
            if (Test-SameFile $inInstall ([IO.Path]::Combine($backup, $step.Relative))) { continue }
            $report.NotPutBack.Add($step.Relative)
            $report.Errors.Add($(if ($step.Error) { $step.Error } else { "$inInstall differs from its backup" }))
        }
    }
    return $report
}

# What the player can do after a restore.
function Get-NextStep($report) {
    if ($report.Errors.Count -eq 0) {
        return 'Your installation was put back as it was. Check for updates again once the problem above is solved.'
    }
    $text = 'Your installation is not as it was: to put it back, '
    if ($report.NotPutBack.Count -gt 0) {
        $text += 'copy ' + ($report.NotPutBack -join ', ') + " from $backup into $target"
    }
    if ($report.NotPutBack.Count -gt 0 -and $report.NotMovedOut.Count -gt 0) { $text += ', and ' }
    if ($report.NotMovedOut.Count -gt 0) {
        $text += 'remove ' + ($report.NotMovedOut -join ', ') + " (added by the update) from $target"
    }
    return $text + '. Then check for updates again.'
}

# Removes the work folders of earlier successful updates of this installation
# beside this one, all but the newest few (by the time of their log). A folder
# goes only when it is provably one of those: a real folder of this user's with
# the work folder's name, marked with exactly this installation, and with a log
# that says it succeeded.
function Remove-EarlierWorkFolders {
    $temp = [IO.Path]::GetDirectoryName($work)
    $own = [IO.Path]::GetFileName($work)
    $markerText = $target + "`n"
    $markerBytes = $utf8.GetByteCount($markerText)
    $me = [Security.Principal.WindowsIdentity]::GetCurrent().User.Value
    $earlier = New-Object System.Collections.Generic.List[string]
    foreach ($folder in [IO.Directory]::GetDirectories($temp, $WorkFolderPrefix + '*')) {
        try {
            $name = [IO.Path]::GetFileName($folder)
            if (-not $name.StartsWith($WorkFolderPrefix, [StringComparison]::Ordinal) -or $name -eq $own) { continue }
            $attributes = Get-OwnAttributes $folder
            if ((Get-Kind $folder) -ne 'Folder') { continue }
            $owner = [IO.Directory]::GetAccessControl($folder, [Security.AccessControl.AccessControlSections]::Owner).GetOwner([Security.Principal.SecurityIdentifier]).Value
            if ($owner -ne $me) { continue }
            if ((Read-Start ([IO.Path]::Combine($folder, 'destination.txt')) ($markerBytes + 1)) -cne $markerText) { continue }
            $folderLog = [IO.Path]::Combine($folder, 'update.log')
            if ((Read-Start $folderLog $utf8.GetByteCount($SuccessLogStart)) -cne $SuccessLogStart) { continue }
            # Newest first, then by name: the time as a fixed-width number leads the key.
            $earlier.Add(('{0:D20}' -f [IO.File]::GetLastWriteTimeUtc($folderLog).Ticks) + $name)
        } catch {
            continue
        }
    }
    $ordered = $earlier.ToArray()
    [Array]::Sort($ordered, [StringComparer]::Ordinal)
    [Array]::Reverse($ordered)
    for ($i = $KeptEarlierUpdates; $i -lt $ordered.Length; $i++) {
        try { Remove-Tree ([IO.Path]::Combine($temp, $ordered[$i].Substring(20))) } catch { }
    }
}

# The start of a plain file (not a link), up to $limit bytes; $null when it is none.
function Read-Start([string]$path, [int]$limit) {
    if (-not (Test-PlainFile $path)) { return $null }
    $stream = [IO.File]::Open($path, [IO.FileMode]::Open, [IO.FileAccess]::Read, [IO.FileShare]::ReadWrite)
    try {
        $buffer = New-Object byte[] $limit
        $total = 0
        while ($total -lt $limit) {
            $got = $stream.Read($buffer, $total, $limit - $total)
            if ($got -le 0) { break }
            $total += $got
        }
        return $utf8.GetString($buffer, 0, $total)
    } finally {
        $stream.Dispose()
    }
}

# Shows $message in a box; where the WPF one cannot load, the Windows Script Host's.
function Show-Box([string]$message, [string]$title) {
    try {
        Add-Type -AssemblyName PresentationFramework
        [void][System.Windows.MessageBox]::Show($message, $title)
    } catch {
        [void](New-Object -ComObject WScript.Shell).Popup($message, 0, $title, 0x30)
    }
}

# Started directly, not through Start-Process: its -FilePath and -WorkingDirectory
# take wildcards, and a "[" in the install folder would stop it.
function Start-Launcher {
    $start = New-Object System.Diagnostics.ProcessStartInfo
    $start.FileName = [IO.Path]::Combine($target, 'Halvane.exe')
    $start.WorkingDirectory = $target
    $start.UseShellExecute = $false
    $process = [Diagnostics.Process]::Start($start)
    if ($null -ne $process) { $process.Dispose() }
}

# The SHA-256 of the file at $path in upper-case hexadecimal, by .NET alone:
# no module has to be found for it.
function Get-Sha256([string]$path) {
    $stream = [IO.File]::Open($path, [IO.FileMode]::Open, [IO.FileAccess]::Read, [IO.FileShare]::Read)
    try {
        $hasher = [Security.Cryptography.SHA256]::Create()
        try { return [BitConverter]::ToString($hasher.ComputeHash($stream)).Replace('-', '') }
        finally { $hasher.Dispose() }
    } finally {
        $stream.Dispose()
    }
}

try {
    $ErrorActionPreference = 'Stop'
    # Constrained Language Mode (an AppLocker or Application Control policy) refuses the
    # .NET this script needs and would stop it at its first use, before any log or box.
    # So the mode is looked at first, with plain cmdlets only, and a run that cannot go on
    # says why in the log and ends without marking its start: the launcher, still open,
    # tells the player.
    $languageMode = "$($ExecutionContext.SessionState.LanguageMode)"
    if ($languageMode -ne 'FullLanguage') {
        $earlyWork = '.'
        if ($Archive -match '^(.*)[\\/][^\\/]*$') { $earlyWork = $Matches[1] }
        try {
            Set-Content -LiteralPath ($earlyWork + '\update.log') -Encoding UTF8 -Value ($HelperNoteStart +
                "Windows runs it in $languageMode mode on this computer (an AppLocker or Application Control " +
                'policy), which blocks the .NET calls the update needs.')
        } catch { }
        exit 1
    }
    $WaitLimit = [TimeSpan]::FromMinutes(2)
    $utf8 = New-Object System.Text.UTF8Encoding($false)
    $replaced = New-Object System.Collections.Generic.List[string]
    $created = New-Object System.Collections.Generic.List[string]
    # Folders of the installation this run made, outermost first.
    $madeFolders = New-Object System.Collections.Generic.List[string]
    # What went wrong once every file was in place: told, never undone.
    $afterInstall = New-Object System.Collections.Generic.List[string]

    if ($args.Count -gt 0) { Fail "The update helper was given arguments it does not know: $($args -join ' ')" }
    if ([string]::IsNullOrEmpty($Archive) -or [string]::IsNullOrEmpty($Destination) -or
        [string]::IsNullOrEmpty($LauncherPid) -or [string]::IsNullOrEmpty($ExpectedHash)) {
        Fail 'The update helper was started without its package, installation, launcher or checksum.'
    }
    $work = [IO.Path]::GetDirectoryName([IO.Path]::GetFullPath($Archive))
    $backup = [IO.Path]::Combine($work, 'backup')
    $extract = [IO.Path]::Combine($work, 'extracted')
    $incomplete = [IO.Path]::Combine($work, 'incomplete')

    # Held before the launcher may quit: once it has, its id may name another program.
    $launcher = Open-Launcher

    $target = [IO.Path]::GetFullPath($Destination).TrimEnd('\')

    # Before anything is read from the work folder or written to it.
    Assert-WorkFolder
    # Held until the step ends; a launcher started meanwhile sees it runs.
    $stepLock = Open-StepLock
    $workChecked = $true
    $temporarySuffix = Get-TemporarySuffix
    # The first act on the installation, held until the step ends: a second run
    # of it stops here, before it changes anything, and fails in its own folder.
    $installLock = Open-InstallLock

    # First once the folder is known to be safe, before the wait: the launcher
    # quits only once it sees this.
    Write-WorkFile $HelperStartedMarker ($target + "`n")

    # 1. The package is the one the launcher verified.
    $hash = Get-Sha256 $Archive
    if (-not [string]::Equals($hash, $ExpectedHash, [StringComparison]::OrdinalIgnoreCase)) {
        Fail 'Update checksum mismatch.'
    }

    # 2. The destination is an installation.
    if (-not (Test-Path -LiteralPath ([IO.Path]::Combine($target, 'Halvane.exe')) -PathType Leaf)) {
        Fail 'Not a Halvane installation.'
    }

    # 3. No junction or link on the way to it.
    Assert-NoLinkToTarget

    # 4. Every entry is examined before anything is unpacked.
    Add-Type -AssemblyName System.IO.Compression.FileSystem
    $extractFull = [IO.Path]::GetFullPath($extract).TrimEnd('\') + '\'
    $unsafeNameChars = [char[]](@([IO.Path]::GetInvalidPathChars()) + @([char]':', [char]'*', [char]'?'))
    $zip = [IO.Compression.ZipFile]::OpenRead($Archive)
    try {
        if ($zip.Entries.Count -gt $MaxEntries) { Fail 'Too many files in update.' }
        [long]$total = 0
        foreach ($entry in $zip.Entries) {
            foreach ($part in ($entry.FullName -split '[\\/]')) {
                if ($part.Length -eq 0) { continue }
                if ($part -eq '.' -or $part -eq '..' -or $part.EndsWith('.') -or $part.EndsWith(' ')) {
                    Fail 'Ambiguous update archive path.'
                }
            }
            $isLink = ((($entry.ExternalAttributes -shr 16) -band 0xF000) -eq 0xA000)
            # A name .NET cannot take as a path (a ":" for a stream or a drive, a
            # wildcard, a control character) is refused before .NET sees it.
            if ($entry.FullName.IndexOfAny($unsafeNameChars) -ge 0 -or $isLink) {
                Fail 'Unsafe update archive path.'
            }
            Assert-PathFits ($extract + '\' + $entry.FullName.Replace('/', '\'))
            $full = [IO.Path]::GetFullPath(([IO.Path]::Combine($extract, $entry.FullName)))
            if (-not $full.StartsWith($extractFull, [StringComparison]::OrdinalIgnoreCase)) {
                Fail 'Unsafe update archive path.'
            }
            $total += $entry.Length
            if ($total -gt $MaxUnpackedBytes) { Fail 'Update archive is too large.' }
        }
    } finally {
        $zip.Dispose()
    }

    # 5. Unpack; a folder left by an earlier attempt from the same download is cleared first
    # (a link there is removed, not followed).
    Remove-Tree $extract
    [IO.Compression.ZipFile]::ExtractToDirectory($Archive, $extract)

    # 6. Exactly one launcher, with the game beside it.
    $launchers = @(Get-ChildItem -LiteralPath $extract -Recurse -File -Force -Filter 'Halvane.exe')
    if ($launchers.Count -ne 1) { Fail 'Update must contain one Halvane launcher.' }
    $source = $launchers[0].DirectoryName.TrimEnd('\')
    if (-not (Test-Path -LiteralPath ([IO.Path]::Combine($source, 'brennock.exe')) -PathType Leaf)) {
        Fail 'Game executable missing from update.'
    }

    # 7. Every file below the source, hidden ones too, except the user folder; the
    # launcher last, so an update cut short leaves the old one to start.
    $files = @(Get-ChildItem -LiteralPath $source -Recurse -File -Force | ForEach-Object {
            $_.FullName.Substring($source.Length + 1)
        } | Where-Object { -not [string]::Equals(($_ -split '[\\/]')[0], 'user', [StringComparison]::OrdinalIgnoreCase) } |
        Sort-Object)
    $files = @($files | Where-Object { $_ -ne 'Halvane.exe' }) + @('Halvane.exe')

    # 8. No junction or link where a file lands, and no path too long, there or in the work folder.
    foreach ($relative in $files) { Assert-NoLinkAt $relative }
    foreach ($relative in $files) {
        Assert-PathFits ([IO.Path]::Combine($target, $relative)) $TemporaryNameRoom
        Assert-PathFits ([IO.Path]::Combine($backup, $relative))
        Assert-PathFits ([IO.Path]::Combine($incomplete, $relative))
    }

    # 9. Wait until the launcher and the game have let go of the installation,
    # timed by a clock that a change of the system time does not move.
    $clock = [Diagnostics.Stopwatch]::StartNew()
    while (Test-Blocked) {
        if ($clock.Elapsed -gt $WaitLimit) {
            Fail 'Close the game and launcher, then check for updates again.'
        }
        Start-Sleep -Milliseconds 500
    }

    # The wait may have been long: links are looked for again, and once more for
    # each file right before it is written.
    Assert-NoLinkToTarget
    foreach ($relative in $files) { Assert-NoLinkAt $relative }

    # 10. Copy, keeping what is replaced; every backup file is new, never written
    # over. First the mark that the installation is about to change.
    Write-WorkFile $InstallStartedMarker ($target + "`n")
    Write-WorkFile 'update.log' "Update started: installing into $target; previous files are kept in $backup"
    # What runs stopped part way left beside the installation's files goes.
    Remove-LeftoverTemporaries
    New-WorkFolder $backup
    foreach ($relative in $files) {
        $destinationFile = [IO.Path]::Combine($target, $relative)
        Assert-NoLinkAt $relative
        $attributes = Get-OwnAttributes $destinationFile
        if ($null -ne $attributes) {
            if (($attributes -band $AttributeFolder) -ne 0) {
                Fail "Cannot replace the folder $destinationFile with a file."
            }
            $saved = [IO.Path]::Combine($backup, $relative)
            [void][IO.Directory]::CreateDirectory(([IO.Path]::GetDirectoryName($saved)))
            [IO.File]::Copy($destinationFile, $saved, $false)
            $replaced.Add($relative)
        } else {
            $created.Add($relative)
        }
        New-InstallFolders $relative
        Copy-Over ([IO.Path]::Combine($source, $relative)) $destinationFile
    }
    $installFinished = $true

    # From here on nothing undoes the update: what fails is told, not restored.
    # 11. The marker names the installation, so a later update of it can tell this
    # folder is one of its own; then the log. The backup stays, the unpacked copy,
    # the package and the run's markers are no longer needed, nor are all but the
    # newest earlier backups.
    try { Write-WorkFile 'destination.txt' ($target + "`n") } catch { }
    try { Write-WorkFile 'update.log' "Update installed successfully. Previous binaries kept in: $backup" }
    catch { $afterInstall.Add("The update log could not be written: $($_.Exception.Message)") }
    try { Close-Step @('update.log', 'backup', 'destination.txt') } catch { }
    try { Remove-EarlierWorkFolders } catch { }

    # 12. Start the new launcher.
    if (-not $NoRestart) {
        try { Start-Launcher }
        catch { $afterInstall.Add("The new launcher could not be started ($($_.Exception.Message)): start Halvane.exe in $target.") }
    }
    if ($afterInstall.Count -gt 0 -and -not $Quiet) {
        try { Show-Box ("The update was installed. " + ($afterInstall -join ' ')) 'Halvane update' } catch { }
    }
    exit 0
} catch {
    $failure = $_.Exception.Message
    if ($installFinished) {
        # Every file is in place: the update stands.
        $message = "The update was installed. $failure"
        try { Close-Step @('update.log', 'backup', 'destination.txt') } catch { }
        if (-not $Quiet) { try { Show-Box $message 'Halvane update' } catch { } }
        exit 0
    }
    if (-not $workChecked) {
        # Nothing was done; the log is written only where others cannot interfere.
        $message = "$failure Check for updates again."
        if ($null -ne $work -and -not $stepLockBusy) {
            try {
                Assert-WorkFolder
                Write-WorkFile 'update.log' ($message + "`r`n`r`nUpdate log: $work")
            } catch { }
        }
    } else {
        $restore = $null
        if ($target) {
            try {
                $restore = Restore-Installation
            } catch {
                # Not known what was put back: every file the update touched is named.
                $restore = @{ Errors = @($_.Exception.Message); NotPutBack = $replaced; NotMovedOut = $created }
            }
        }
        # The log, the backup and the files moved aside stay for the player; the
        # unpacked copy and the package would only pile up in the temp folder.
        try { Remove-Tree $extract } catch { }
        try { [IO.File]::Delete($Archive) } catch { }
        $message = "$failure`r`n`r`nUpdate log and backup: $work"
        if ($restore -and $restore.Errors.Count -gt 0) {
            $message += "`r`nRestore errors: " + ($restore.Errors -join '; ')
        }
        # Once the installation has been written to, the player is told where it stands and what to do.
        if ($replaced.Count -gt 0 -or $created.Count -gt 0) {
            $message += "`r`n" + (Get-NextStep $restore)
        }
        try { Write-WorkFile 'update.log' $message } catch { }
        # The log, the backup and the files moved aside stay for the player.
        try { Close-Step @('update.log', 'backup', 'incomplete') } catch { }
    }
    if (-not $Quiet) {
        try { Show-Box $message 'Halvane update could not finish' } catch { }
    }
    exit 1
}
