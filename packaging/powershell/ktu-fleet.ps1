# PowerShell completion for ktu-fleet.exe: its commands, each command's
# options, the values of --progress, and for --mac the MACs that the last
# list or doctor heard (ktu-fleet keeps them in ktu\heard-macs of the local
# application data folder; KTU_FLEET_MAC_CACHE=off turns that off). Where it
# offers nothing, PowerShell completes file names, as for load's IMAGE,
# --log and --mac-file.
#
# Dot-source it from the profile:  . 'C:\Program Files\KTU\ktu-fleet.ps1'

Register-ArgumentCompleter -Native -CommandName ktu-fleet, ktu-fleet.exe -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $commands = 'list status load erase eraseconfig run ip mac doctor serve' -split ' '
    $common = '--listen --timeout --dry-run --log --json --trace --help'
    # Each command's options, as its --help lists them.
    $options = @{
        ''            = '--help --version'
        'list'        = '--listen --json --csv --sort --trace --help'
        'doctor'      = '--listen --json --trace --help'
        'status'      = '--mac --mac-file --all --listen --json --csv --sort --trace --help'
        'load'        = "--mac --mac-file --all --parallel --retries --expect-version --skip-current --canary --max-failures --progress $common"
        'serve'       = '--http --open --log --listen --timeout --trace --help'
        'erase'       = "--mac --mac-file --all --yes $common"
        'eraseconfig' = "--mac --mac-file --all --yes $common"
        'run'         = "--mac --mac-file --all $common"
        'ip'          = "--mac --yes $common"
        'mac'         = "--mac --yes $common"
    }
    # A whole line of the cache file, and nothing else, is a MAC.
    $macShape = '\A[0-9A-Fa-f]{2}(?:-[0-9A-Fa-f]{2}){5}\z'

    # The MACs heard last. Each line is only compared, never expanded or
    # run: the file is the user's, but anything may have written it.
    function Get-HeardMac {
        if ($env:KTU_FLEET_MAC_CACHE -eq 'off' -or -not $env:LOCALAPPDATA) { return }
        $cache = [System.IO.Path]::Combine($env:LOCALAPPDATA, 'ktu', 'heard-macs')
        try {
            foreach ($line in [System.IO.File]::ReadLines($cache)) {
                if ($line -cmatch $macShape) { $line }
            }
        } catch {
            return  # no file, or one that cannot be read: nothing to offer
        }
    }

    function New-Result([string] $text, [string] $kind) {
        [System.Management.Automation.CompletionResult]::new($text, $text, $kind, $text)
    }

    # The words before the one at the cursor, the program's name left out.
    $start = $cursorPosition - $wordToComplete.Length
    $before = @($commandAst.CommandElements | Select-Object -Skip 1 |
        Where-Object { $_.Extent.EndOffset -lt $start } | ForEach-Object { $_.Extent.Text })
    $previous = if ($before.Count -gt 0) { $before[-1] } else { '' }
    $command = ''
    foreach ($word in $before) {
        if ($commands -ccontains $word) {
            $command = $word
            break
        }
    }

    switch -CaseSensitive ($previous) {
        '--mac' {
            # The one after the last comma, leaving out those named before it.
            $named = ''
            $typed = $wordToComplete
            $comma = $typed.LastIndexOf(',')
            if ($comma -ge 0) {
                $named = $typed.Substring(0, $comma + 1)
                $typed = $typed.Substring($comma + 1)
            }
            $taken = $named -split ','
            Get-HeardMac | Where-Object { $_.StartsWith($typed) -and $taken -cnotcontains $_ } |
                ForEach-Object { New-Result ($named + $_) 'ParameterValue' }
            return
        }
        '--progress' {
            'auto bar lines json none' -split ' ' | Where-Object { $_.StartsWith($wordToComplete) } |
                ForEach-Object { New-Result $_ 'ParameterValue' }
            return
        }
        '--sort' {
            'mac address version heard' -split ' ' | Where-Object { $_.StartsWith($wordToComplete) } |
                ForEach-Object { New-Result $_ 'ParameterValue' }
            return
        }
        { $_ -in '--log', '--mac-file', '--listen', '--timeout', '--retries', '--parallel',
            '--expect-version' } {
            return
        }
    }

    $words = @($options[$command] -split ' ')
    if ($command -eq '') {
        $words = $commands + $words
    } elseif ($command -eq 'load' -and -not $wordToComplete.StartsWith('-')) {
        return  # load's IMAGE: PowerShell's own file names
    }
    $words | Where-Object { $_.StartsWith($wordToComplete) } | ForEach-Object {
        New-Result $_ $(if ($_.StartsWith('-')) { 'ParameterName' } else { 'Command' })
    }
}
