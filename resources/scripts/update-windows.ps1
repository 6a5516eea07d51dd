# Applies a downloaded Halvane update after the launcher has quit: checks the
# package and the installation, waits for the launcher and the game to exit,
# copies the new files over the installation keeping a backup of every replaced
# file (put back if anything fails), writes update.log and restarts the launcher.
# Kept in step with the Linux update program (updater/apply_update).
param(
    [Parameter(Mandatory = $true)][string]$Archive,
    [Parameter(Mandatory = $true)][string]$Destination,
    [Parameter(Mandatory = $true)][int]$LauncherPid,
    [Parameter(Mandatory = $true)][string]$ExpectedHash,
    [switch]$NoRestart,
    [switch]$Quiet
)

$ErrorActionPreference = 'Stop'
# The hash command must be there whatever the module search path holds.
Import-Module (Join-Path $PSHOME 'Modules\Microsoft.PowerShell.Utility\Microsoft.PowerShell.Utility.psd1')

$MaxEntries = 20000
$MaxUnpackedBytes = 4294967296
$WaitLimit = [TimeSpan]::FromMinutes(2)

$work = Split-Path -Parent ([IO.Path]::GetFullPath($Archive))
$log = Join-Path $work 'update.log'
$backup = Join-Path $work 'backup'
$extract = Join-Path $work 'extracted'
$incomplete = Join-Path $work 'incomplete'
$target = $null
$replaced = New-Object System.Collections.Generic.List[string]
$created = New-Object System.Collections.Generic.List[string]
$utf8 = New-Object System.Text.UTF8Encoding($false)

function Fail([string]$message) { throw $message }

function Test-ReparsePoint([string]$path) {
    if (-not (Test-Path -LiteralPath $path)) { return $false }
    $item = Get-Item -LiteralPath $path -Force
    return [bool]($item.Attributes -band [IO.FileAttributes]::ReparsePoint)
}

function Test-Blocked {
    if (Get-Process -Id $LauncherPid -ErrorAction SilentlyContinue) { return $true }
    foreach ($process in @(Get-Process -Name 'Halvane', 'brennock' -ErrorAction SilentlyContinue)) {
        $path = $null
        try { $path = $process.Path } catch { $path = $null }
        if ([string]::IsNullOrEmpty($path)) {
            if ($process.HasExited) { continue }
            Fail 'Cannot check whether a game executable is still open.'
        }
        $folder = [IO.Path]::GetDirectoryName([IO.Path]::GetFullPath($path)).TrimEnd('\')
        if ([string]::Equals($folder, $target, [StringComparison]::OrdinalIgnoreCase)) { return $true }
    }
    return $false
}

function Copy-Over([string]$from, [string]$to) {
    # Through a temporary file beside the destination: it is always whole, old or new.
    $temporary = $to + '.halvane-update.tmp'
    Copy-Item -LiteralPath $from -Destination $temporary -Force
    Move-Item -LiteralPath $temporary -Destination $to -Force
}

try {
    # 1. The package is the one the launcher verified.
    $hash = (Get-FileHash -LiteralPath $Archive -Algorithm SHA256).Hash
    if (-not [string]::Equals($hash, $ExpectedHash, [StringComparison]::OrdinalIgnoreCase)) {
        Fail 'Update checksum mismatch.'
    }

    # 2. The destination is an installation.
    $target = [IO.Path]::GetFullPath($Destination).TrimEnd('\')
    if (-not (Test-Path -LiteralPath (Join-Path $target 'Halvane.exe') -PathType Leaf)) {
        Fail 'Not a Halvane installation.'
    }

    # 3. No junction or link on the way to it.
    $walk = $target
    while (-not [string]::IsNullOrEmpty($walk)) {
        if (Test-ReparsePoint $walk) { Fail 'Updates through junctions/symlinks are not supported.' }
        $parent = [IO.Path]::GetDirectoryName($walk)
        if ($parent -eq $walk) { break }
        $walk = $parent
    }

    # 4. Every entry is examined before anything is unpacked.
    Add-Type -AssemblyName System.IO.Compression.FileSystem
    $extractFull = [IO.Path]::GetFullPath($extract).TrimEnd('\') + '\'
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
            $full = [IO.Path]::GetFullPath((Join-Path $extract $entry.FullName))
            $isLink = ((($entry.ExternalAttributes -shr 16) -band 0xF000) -eq 0xA000)
            if (-not $full.StartsWith($extractFull, [StringComparison]::OrdinalIgnoreCase) -or
                $entry.FullName.Contains(':') -or $isLink) {
                Fail 'Unsafe update archive path.'
            }
            $total += $entry.Length
            if ($total -gt $MaxUnpackedBytes) { Fail 'Update archive is too large.' }
        }
    } finally {
        $zip.Dispose()
    }

    # 5. Unpack; a folder left by an earlier attempt from the same download is cleared first.
    if (Test-Path -LiteralPath $extract) { Remove-Item -LiteralPath $extract -Recurse -Force }
    [IO.Compression.ZipFile]::ExtractToDirectory($Archive, $extract)

    # 6. Exactly one launcher, with the game beside it.
    $launchers = @(Get-ChildItem -LiteralPath $extract -Recurse -File -Force -Filter 'Halvane.exe')
    if ($launchers.Count -ne 1) { Fail 'Update must contain one Halvane launcher.' }
    $source = $launchers[0].DirectoryName.TrimEnd('\')
    if (-not (Test-Path -LiteralPath (Join-Path $source 'brennock.exe') -PathType Leaf)) {
        Fail 'Game executable missing from update.'
    }

    # 7. Every file below the source, hidden ones too, except the user folder.
    $files = @(Get-ChildItem -LiteralPath $source -Recurse -File -Force | ForEach-Object {
            $_.FullName.Substring($source.Length + 1)
        } | Where-Object { -not [string]::Equals(($_ -split '[\\/]')[0], 'user', [StringComparison]::OrdinalIgnoreCase) } |
        Sort-Object)

    # 8. No junction or link where a file lands.
    foreach ($relative in $files) {
        $walk = $target
        foreach ($part in ($relative -split '[\\/]')) {
            $walk = Join-Path $walk $part
            if (Test-ReparsePoint $walk) { Fail 'Update destination contains a junction/symlink.' }
        }
    }

    # 9. Wait until the launcher and the game have let go of the installation.
    $started = Get-Date
    while (Test-Blocked) {
        if (((Get-Date) - $started) -gt $WaitLimit) {
            Fail 'Close the game and launcher, then check for updates again.'
        }
        Start-Sleep -Milliseconds 500
    }

    # 10. Copy, keeping what is replaced.
    foreach ($relative in $files) {
        $destinationFile = Join-Path $target $relative
        if (Test-Path -LiteralPath $destinationFile) {
            if (Test-Path -LiteralPath $destinationFile -PathType Container) {
                Fail "Cannot replace the folder $destinationFile with a file."
            }
            $saved = Join-Path $backup $relative
            New-Item -ItemType Directory -Force -Path (Split-Path -Parent $saved) | Out-Null
            Copy-Item -LiteralPath $destinationFile -Destination $saved -Force
            $replaced.Add($relative)
        } else {
            $created.Add($relative)
        }
        New-Item -ItemType Directory -Force -Path (Split-Path -Parent $destinationFile) | Out-Null
        Copy-Over (Join-Path $source $relative) $destinationFile
    }

    # 11. The log; the backup stays, the unpacked copy and the package are no longer needed.
    [IO.File]::WriteAllText($log, "Update installed successfully. Previous binaries kept in: $backup", $utf8)
    Remove-Item -LiteralPath $extract -Recurse -Force -ErrorAction SilentlyContinue
    Remove-Item -LiteralPath $Archive -Force -ErrorAction SilentlyContinue

    # 12. Start the new launcher.
    if (-not $NoRestart) {
        Start-Process -FilePath (Join-Path $target 'Halvane.exe') -WorkingDirectory $target
    }
    exit 0
} catch {
    $failure = $_.Exception.Message
    $restoreErrors = New-Object System.Collections.Generic.List[string]
    if ($target) {
        foreach ($relative in $replaced) {
            try { Copy-Over (Join-Path $backup $relative) (Join-Path $target $relative) }
            catch { $restoreErrors.Add($_.Exception.Message) }
        }
        foreach ($relative in $created) {
            try {
                $made = Join-Path $target $relative
                if (Test-Path -LiteralPath $made) {
                    $aside = Join-Path $incomplete $relative
                    New-Item -ItemType Directory -Force -Path (Split-Path -Parent $aside) | Out-Null
                    Move-Item -LiteralPath $made -Destination $aside -Force
                }
            } catch { $restoreErrors.Add($_.Exception.Message) }
        }
    }
    $message = "$failure`r`n`r`nUpdate log and backup: $work"
    if ($restoreErrors.Count -gt 0) {
        $message += "`r`nRestore errors: " + ($restoreErrors -join '; ')
    }
    try { [IO.File]::WriteAllText($log, $message, $utf8) } catch { }
    if (-not $Quiet) {
        try {
            Add-Type -AssemblyName PresentationFramework
            [System.Windows.MessageBox]::Show($message, 'Halvane update could not finish') | Out-Null
        } catch { }
    }
    exit 1
}
