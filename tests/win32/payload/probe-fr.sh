# Sourced by run.sh (stage 6), with the meters running: tivprobe.exe (32-bit) in French under
# 32-bit Wine, once by --lang fr, once by the user's language (Wine takes it from the locale:
# LANG=fr_FR.UTF-8), and in English with LANG=C. Each runs --check on tivrel1.dll against a
# scripted meter on COM1; run.sh's result() counts the checks.
#
# The French locale: the image's own (fr_FR.UTF-8 generated there), else ./locale
# (LOCPATH), made on the host with localedef -i fr_FR -f UTF-8 locale/fr_FR.UTF-8.
if ! locale -a 2>/dev/null | grep -qix 'fr_FR.utf-\{0,1\}8' && [ -d ./locale/fr_FR.UTF-8 ]; then
    LOCPATH=$PWD/locale
    export LOCPATH
fi
LANG=fr_FR.UTF-8 LC_ALL=fr_FR.UTF-8 locale 2>&1 | grep -q 'Cannot set'
[ $? != 0 ]
result $? "a French locale for Wine (${LOCPATH:-the image's})"

# Lines on COM1 every 200 ms for three minutes.
i=0
while [ $i -lt 900 ]; do
    meter_send COM1 'text pH  7.01   25.0 C\r\n' 'sleep 200' || break
    i=$((i + 1))
done

# probe_fr_run NAME ENV... -- ARGS...: tivprobe.exe --check --seconds 3 tivrel1.dll with ENV
# and ARGS; its output (redirected: UTF-8, CR LF) shown, and kept in /tmp/NAME.out without CRs.
probe_fr_run() {
    _name=$1
    shift
    _env=
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        _env="$_env $1"
        shift
    done
    shift
    # shellcheck disable=SC2086
    env $_env timeout -k 10 600 wine ./tivprobe.exe "$@" --check --seconds 3 tivrel1.dll \
        > "/tmp/$_name.raw" 2>&1
    rc=$?
    tr -d '\r' < "/tmp/$_name.raw" > "/tmp/$_name.out"
    cat "/tmp/$_name.out"
}

probe_fr_run lang-fr LANG=C LC_ALL=C -- --lang fr
[ $rc = 0 ] && grep -q "^Vérification de COM1, le port de tivrel1.dll" /tmp/lang-fr.out &&
    grep -q "^choisissez tivrel1.dll dans le logiciel d'acquisition" /tmp/lang-fr.out
result $? "tivprobe.exe --lang fr --check: French, status 0"

probe_fr_run user-fr LANG=fr_FR.UTF-8 LC_ALL=fr_FR.UTF-8 --
[ $rc = 0 ] && grep -q "^Résultat : le phmètre est sur COM1 et ses lignes se lisent bien :" /tmp/user-fr.out
result $? "tivprobe.exe --check for a French user: French by the user's language"

probe_fr_run user-c LANG=C LC_ALL=C --
[ $rc = 0 ] && grep -q "^Result: the meter is on COM1 and its lines read well:" /tmp/user-c.out
result $? "tivprobe.exe --check for an English user: English"

