// The texts of tivprobe in English and French, and the filling of their placeholders.
//
// French as a French lab technician writes it: a space before ':' ';' '?' '!' (a plain one,
// which every console shows), guillemets for quoted words, the decimal comma, "bauds".
// Only characters that the consoles' OEM code pages have: no arrows, no ellipsis character.
#include "messages.h"

#include <cstdio>
#include <cstring>

using std::string;
using std::vector;

// The table: laid out by hand.
// clang-format off
constexpr Message Messages[] = {
    // ---- --help and the short usage ----
    {Msg::HelpHead,
     "usage: tivprobe [options] LIBRARY     poll the library and show its readings\n"
     "       tivprobe --check [--seconds N] LIBRARY\n"
     "                                      check the library's port, and say why\n"
     "                                      there is no value\n",
     "utilisation : tivprobe [options] PILOTE\n"
     "                          interroge le pilote et affiche ses mesures\n"
     "              tivprobe --check [--seconds N] PILOTE\n"
     "                          vérifie le port du pilote, et dit pourquoi il n'y a\n"
     "                          pas de valeur\n"},
    {Msg::HelpScanWindows,
     "       tivprobe --scan [--seconds N]  check every COM port of this computer,\n"
     "                                      and say where the meter is\n",
     "              tivprobe --scan [--seconds N]\n"
     "                          vérifie chaque port COM de cet ordinateur, et dit\n"
     "                          où est le phmètre\n"},
    {Msg::HelpScanLinux,
     "       tivprobe --scan [--seconds N] DEVICE...\n"
     "                                      check the devices named (no other is\n"
     "                                      opened), and say where the meter is\n",
     "              tivprobe --scan [--seconds N] PÉRIPHÉRIQUE...\n"
     "                          vérifie les périphériques nommés (aucun autre n'est\n"
     "                          ouvert), et dit où est le phmètre\n"},
    {Msg::HelpMakeDriver,
     "       tivprobe --make-driver COMn [FOLDER]\n"
     "                                      make the driver for COMn in FOLDER (by\n"
     "                                      default the current folder): a copy of\n"
     "                                      the tivrel1{suffix} beside tivprobe, named\n"
     "                                      tivrelN{suffix}, which opens COMn; then\n"
     "                                      check it as --check does\n",
     "              tivprobe --make-driver COMn [DOSSIER]\n"
     "                          crée le pilote de COMn dans DOSSIER (par défaut le\n"
     "                          dossier courant) : une copie du tivrel1{suffix} qui est\n"
     "                          à côté de tivprobe, nommée tivrelN{suffix}, qui ouvre\n"
     "                          COMn ; puis le vérifie comme --check\n"},
    {Msg::HelpOptions,
     "\n"
     "Polling loads a tivrel driver library (tivrel1{suffix} to tivrel9{suffix}, or a copy\n"
     "named for another port, as tivrel12{suffix}), shows its title, detail and\n"
     "channel labels, then polls channel 0 (pH or mV) and channel 1 (the\n"
     "temperature, in whole degrees).\n"
     "\n"
     "  --interval MS  time between polls, the first one an interval after the\n"
     "                 load: from 1 to 3600000 ms (default 1000)\n"
     "  --count N      number of polls, 0 or more (default 10; 0: until Ctrl-C)\n"
     "  --csv FILE     also write each poll to FILE as CSV ('-': standard output):\n"
     "                 date and time, seconds since the load, channel 0 and its\n"
     "                 label, channel 1 and its label; each value with the\n"
     "                 decimals of its unit ({decimals}), the temperature with\n"
     "                 none; an empty field for no value.\n"
     "                 An existing FILE is kept: the readings go to a new file\n"
     "                 beside it (FILE-2.csv, FILE-3.csv...), whose name is shown.\n"
     "  --append       with --csv FILE: add the readings at the end of FILE, in\n"
     "                 the format its first line shows (a file that tivprobe did\n"
     "                 not write is refused)\n"
     "  --csv-format {codes}\n"
     "                 en: ',' between fields and a decimal point; fr: ';' and a\n"
     "                 decimal comma, for French spreadsheets (default: the\n"
     "                 system's language; --fr is --csv-format fr)\n"
     "  --svg FILE     draw the run in FILE, an SVG image rewritten every few\n"
     "                 seconds: open it in a web browser to watch the run grow.\n"
     "                 An existing FILE is kept, as with --csv.\n",
     "\n"
     "L'interrogation charge un pilote tivrel (tivrel1{suffix} à tivrel9{suffix}, ou une\n"
     "copie nommée pour un autre port, comme tivrel12{suffix}), affiche son titre,\n"
     "son détail et les libellés des voies, puis lit la voie 0 (pH ou mV) et la\n"
     "voie 1 (la température, en degrés entiers).\n"
     "\n"
     "  --interval MS  temps entre deux lectures, la première un intervalle après\n"
     "                 le chargement : de 1 à 3600000 ms (par défaut 1000)\n"
     "  --count N      nombre de lectures, 0 ou plus (par défaut 10 ; 0 : jusqu'à\n"
     "                 Ctrl-C)\n"
     "  --csv FICHIER  écrit aussi chaque lecture dans FICHIER, au format CSV\n"
     "                 ('-' : la sortie standard) : date et heure, secondes depuis\n"
     "                 le chargement, voie 0 et son libellé, voie 1 et son\n"
     "                 libellé ; chaque valeur avec les décimales de son unité\n"
     "                 ({decimals}), la température sans décimale ; un champ vide\n"
     "                 quand il n'y a pas de valeur.\n"
     "                 Un FICHIER existant est gardé : les mesures vont dans un\n"
     "                 nouveau fichier à côté (FICHIER-2.csv, FICHIER-3.csv...),\n"
     "                 dont le nom est affiché.\n"
     "  --append       avec --csv FICHIER : ajoute les mesures à la fin de\n"
     "                 FICHIER, au format que montre sa première ligne (un\n"
     "                 fichier que tivprobe n'a pas écrit est refusé)\n"
     "  --csv-format {codes}\n"
     "                 fr : ';' entre les champs et la virgule décimale, pour les\n"
     "                 tableurs français ; en : ',' et le point décimal (par\n"
     "                 défaut : la langue du système ; --fr est --csv-format fr)\n"
     "  --svg FICHIER  trace la mesure dans FICHIER, une image SVG réécrite toutes\n"
     "                 les quelques secondes : ouvrez-la dans un navigateur web\n"
     "                 pour suivre la courbe. Un FICHIER existant est gardé,\n"
     "                 comme avec --csv.\n"},
    {Msg::HelpDevice,
     "  --device PATH  the serial device that stands in for the library's port\n"
     "                 (required on Linux): in a private mount namespace of this\n"
     "                 process, PATH is put in place of /dev/ttyS0 to /dev/ttyS8\n"
     "                 (COM1 to COM9) and of the port the library's name gives\n"
     "                 (tivrel12.so: COM12, /dev/ttyS11), so the library opens\n"
     "                 PATH whichever port it is for. Needs root or user\n"
     "                 namespaces. With --check and --make-driver, the device\n"
     "                 to check.\n",
     "  --device CHEMIN\n"
     "                 le périphérique série qui remplace le port du pilote\n"
     "                 (obligatoire sous Linux) : dans un espace de montage privé\n"
     "                 de ce processus, CHEMIN est mis à la place de /dev/ttyS0 à\n"
     "                 /dev/ttyS8 (COM1 à COM9) et du port que donne le nom du\n"
     "                 pilote (tivrel12.so : COM12, /dev/ttyS11) ; le pilote\n"
     "                 ouvre donc CHEMIN, quel que soit son port. Il faut être\n"
     "                 root ou disposer des espaces de noms utilisateur. Avec\n"
     "                 --check et --make-driver : le périphérique à vérifier.\n"},
    {Msg::HelpTail,
     "  --seconds N    --check and --scan: how long to listen to a port, from 1\n"
     "                 to 3600 s (default 10)\n"
     "  --lang {codes}\n"
     "                 the language of the messages (default: the user's)\n"
     "  --help         this text\n"
     "\n"
     "--check works before the library is loaded, and in this order: it opens the\n"
     "port as the driver does (exclusive; 4800 baud, 8 data bits, no parity,\n"
     "1 stop bit), listens, and when bytes arrive that are not the meter's text\n"
     "it tries the common settings (1200 to 19200 baud; 8N1, 7E1, 7O1) a few\n"
     "seconds each, to name the meter's own. It reads the lines with the\n"
     "driver's own code, and judges whole lines only: when the time is up with\n"
     "only part of a line, it listens on, as long again, for a whole one.\n"
     "\n"
     "A reading of -777 is the library's 'no value': no line from the meter yet,\n"
     "no meter, or a port that could not be opened; --check tells which.\n"
     "\n"
     "Exit status:\n"
     "  0  polling: done; --check, --scan: the meter's lines were read, with\n"
     "     their value\n"
     "  1  wrong use (see above)\n"
     "  2  the library could not be loaded (or, with --check, read)\n"
     "  3  the library lacks an export: not a tivrel driver library\n",
     "  --seconds N    --check et --scan : durée d'écoute d'un port, de 1 à 3600 s\n"
     "                 (par défaut 10)\n"
     "  --lang {codes}\n"
     "                 la langue des messages (par défaut, celle de l'utilisateur)\n"
     "  --help         ce texte\n"
     "\n"
     "--check travaille avant le chargement du pilote, dans cet ordre : il ouvre\n"
     "le port comme le fait le pilote (en exclusivité ; 4800 bauds, 8 bits de\n"
     "données, sans parité, 1 bit de stop), écoute, et si des octets arrivent qui\n"
     "ne sont pas le texte du phmètre, il essaie les réglages courants (1200 à\n"
     "19200 bauds ; 8N1, 7E1, 7O1) quelques secondes chacun, pour trouver ceux\n"
     "du phmètre. Il lit les lignes avec le code même du pilote, et ne juge que\n"
     "des lignes entières : si le temps est écoulé avec une partie de ligne\n"
     "seulement, il écoute encore, aussi longtemps, pour en avoir une entière.\n"
     "\n"
     "Une valeur de -777 est le « pas de valeur » du pilote : pas encore de ligne\n"
     "du phmètre, pas de phmètre, ou un port qui n'a pas pu être ouvert ; --check\n"
     "dit lequel.\n"
     "\n"
     "Code de sortie :\n"
     "  0  interrogation : terminée ; --check, --scan : les lignes du phmètre ont\n"
     "     été lues, avec leur valeur\n"
     "  1  mauvaise utilisation (voir plus haut)\n"
     "  2  le pilote n'a pas pu être chargé (ou, avec --check, lu)\n"
     "  3  il manque au pilote une fonction exportée : pas un pilote tivrel\n"},
    {Msg::HelpDeviceStatus,
     "  4  the device could not be put in place of the port\n",
     "  4  le périphérique n'a pas pu être mis à la place du port\n"},
    {Msg::HelpStatuses,
     "  5  the port does not exist or is not a serial device, or it disappeared\n"
     "     while listening (unplugged?)\n"
     "  6  the port is busy (another program has it) or access is denied\n"
     "  7  nothing was received, or only part of a line\n"
     "  8  bytes that are not the meter's text: other serial settings (named\n"
     "     when found)\n"
     "  9  text lines in another layout than the meter's\n"
     " 10  lines in the meter's layout whose value the driver cannot read (one\n"
     "     is shown)\n"
     " 11  polling: a reading could not be written to the CSV or SVG file (said\n"
     "     at once on screen, and again at the end; the polls went on)\n"
     " 12  --make-driver: the driver was not made (its file exists already, the\n"
     "     folder cannot be written, or tivprobe has no driver beside it to\n"
     "     copy); once it is made, the status is that of its check\n"
     " 13  the meter's lines were read, but the driver file is 64-bit: the\n"
     "     acquisition program (32-bit) cannot load it; also a 64-bit driver\n"
     "     given to the 32-bit tivprobe\n"
     "With --scan the status is 0 when the meter was found on a port, else the\n"
     "most telling verdict of the ports (10, 8, 9, 7, 6, then 5).\n",
     "  5  le port n'existe pas ou n'est pas un périphérique série, ou il a\n"
     "     disparu pendant l'écoute (débranché ?)\n"
     "  6  le port est occupé (un autre programme le tient) ou l'accès est refusé\n"
     "  7  rien n'a été reçu, ou une partie de ligne seulement\n"
     "  8  des octets qui ne sont pas le texte du phmètre : d'autres réglages\n"
     "     série (nommés quand ils sont trouvés)\n"
     "  9  des lignes de texte dans une autre disposition que celle du phmètre\n"
     " 10  des lignes du phmètre dont le pilote ne peut pas lire la valeur (l'une\n"
     "     d'elles est montrée)\n"
     " 11  interrogation : une mesure n'a pas pu être écrite dans le fichier CSV\n"
     "     ou SVG (dit aussitôt à l'écran, et à nouveau à la fin ; les lectures\n"
     "     ont continué)\n"
     " 12  --make-driver : le pilote n'a pas été créé (son fichier existe déjà,\n"
     "     le dossier n'est pas modifiable, ou tivprobe n'a pas de pilote à côté\n"
     "     de lui à copier) ; une fois créé, le code est celui de sa vérification\n"
     " 13  les lignes du phmètre ont été lues, mais le fichier pilote est en\n"
     "     64 bits : le logiciel d'acquisition (32 bits) ne peut pas le charger ;\n"
     "     aussi un pilote 64 bits donné au tivprobe 32 bits\n"
     "Avec --scan, le code est 0 quand le phmètre a été trouvé sur un port, sinon\n"
     "le verdict le plus parlant des ports (10, 8, 9, 7, 6, puis 5).\n"},
    {Msg::ShortUsage,
     "usage: tivprobe [options] LIBRARY          poll a tivrel driver library\n"
     "       tivprobe --check [options] LIBRARY  check the port it uses\n",
     "utilisation : tivprobe [options] PILOTE          lit un pilote tivrel\n"
     "              tivprobe --check [options] PILOTE  vérifie son port\n"},
    {Msg::ShortScanWindows,
     "       tivprobe --scan [options]           find the port the meter is on\n",
     "              tivprobe --scan [options]          cherche le port du phmètre\n"},
    {Msg::ShortScanLinux,
     "       tivprobe --scan [options] DEVICE... find the meter among DEVICEs\n",
     "              tivprobe --scan [options] PÉRIPHÉRIQUE...\n"
     "                                   cherche le phmètre parmi ces périphériques\n"},
    {Msg::ShortHint,
     "All the options and the exit statuses: tivprobe --help\n",
     "Toutes les options et les codes de sortie : tivprobe --help\n"},

    // ---- wrong use, and what stops a run before the first poll ----
    {Msg::NeedsValue,
     "tivprobe: {option} needs a value (see tivprobe --help)\n",
     "tivprobe : {option} demande une valeur (voir tivprobe --help)\n"},
    {Msg::IntervalRange,
     "tivprobe: --interval: \"{value}\" is not a whole number from 1 to 3600000 (ms)\n",
     "tivprobe : --interval : « {value} » n'est pas un entier de 1 à 3600000 (ms)\n"},
    {Msg::CountRange,
     "tivprobe: --count: \"{value}\" is not a whole number, 0 or more (0: until Ctrl-C)\n",
     "tivprobe : --count : « {value} » n'est pas un entier, 0 ou plus (0 : sans fin)\n"},
    {Msg::SecondsRange,
     "tivprobe: --seconds: \"{value}\" is not a whole number from 1 to 3600\n",
     "tivprobe : --seconds : « {value} » n'est pas un entier de 1 à 3600\n"},
    {Msg::LangValue,
     "tivprobe: --lang: \"{value}\" is not one of the codes {codes}\n",
     "tivprobe : --lang : « {value} » n'est pas l'un des codes {codes}\n"},
    {Msg::UnknownOption,
     "tivprobe: unknown option {option} (see tivprobe --help)\n",
     "tivprobe : option inconnue {option} (voir tivprobe --help)\n"},
    {Msg::CheckOrScan,
     "tivprobe: --check or --scan, not both\n",
     "tivprobe : --check ou --scan, pas les deux\n"},
    {Msg::ScanNamesNothing,
     "tivprobe: --scan checks every COM port by itself: name no library or port\n",
     "tivprobe : --scan vérifie de lui-même tous les ports COM : ne nommez ni\n"
     "pilote ni port\n"},
    {Msg::ScanNeedsDevices,
     "tivprobe: --scan checks only the devices you name: give one or more\n"
     "(e.g. /dev/ttyUSB0); none is opened by itself\n",
     "tivprobe : --scan ne vérifie que les périphériques que vous nommez : donnez-en\n"
     "au moins un (par exemple /dev/ttyUSB0) ; aucun n'est ouvert d'office\n"},
    {Msg::OneLibrary,
     "tivprobe: one library at a time (see tivprobe --help)\n",
     "tivprobe : un seul pilote à la fois (voir tivprobe --help)\n"},
    {Msg::SecondsWith,
     "tivprobe: --seconds goes with --check or --scan\n",
     "tivprobe : --seconds va avec --check ou --scan\n"},
    {Msg::FormatWith,
     "tivprobe: {option} goes with --csv\n",
     "tivprobe : {option} va avec --csv\n"},
    {Msg::CsvFormatValue,
     "tivprobe: --csv-format: \"{value}\" is not one of the codes {codes}\n",
     "tivprobe : --csv-format : « {value} » n'est pas l'un des codes {codes}\n"},
    {Msg::SlashOption,
     "tivprobe: {word} is not a file; options begin with two dashes: {option}\n",
     "tivprobe : {word} n'est pas un fichier ; les options commencent par deux\n"
     "tirets : {option}\n"},
    // The file name forgotten after --csv or --svg: the library was taken for it.
    {Msg::OutputIsLibrary,
     "tivprobe: the file name after {option} is missing:\n"
     "{library} is the driver. For example:\n"
     "tivprobe {option} run{extension} {library}\n",
     "tivprobe : le nom du fichier manque après {option} :\n"
     "{library} est le pilote. Par exemple :\n"
     "tivprobe {option} mesure{extension} {library}\n"},
    {Msg::AppendWith,
     "tivprobe: --append goes with --csv FILE\n",
     "tivprobe : --append va avec --csv FICHIER\n"},
    {Msg::AppendUnknown,
     "tivprobe: {file} does not begin with the column names of a CSV file\n"
     "of tivprobe's: --append adds only to such a file. Name a new file, or\n"
     "leave out --append.\n",
     "tivprobe : {file} ne commence pas par les noms de colonnes d'un fichier\n"
     "CSV de tivprobe : --append n'ajoute qu'à un tel fichier. Nommez un nouveau\n"
     "fichier, ou enlevez --append.\n"},
    {Msg::AppendFormat,
     "tivprobe: the readings are added to {file} in its own format:\n"
     "'{separator}' between fields, '{mark}' before the decimals\n",
     "tivprobe : les mesures sont ajoutées à {file} dans son propre format :\n"
     "'{separator}' entre les champs, '{mark}' avant les décimales\n"},
    {Msg::SamePath,
     "tivprobe: --csv and --svg name the same file: {file}\n"
     "Give each its own file.\n",
     "tivprobe : --csv et --svg désignent le même fichier : {file}\n"
     "Donnez à chacun son propre fichier.\n"},
    {Msg::DeviceIsForLinux,
     "tivprobe: --device is for Linux; on Windows the library opens its own COM\n"
     "port\n",
     "tivprobe : --device est pour Linux ; sous Windows, le pilote ouvre lui-même\n"
     "son port COM\n"},
    {Msg::DeviceToCheck,
     "tivprobe: give --device PATH: the serial device to check (no device is\n"
     "opened by itself)\n",
     "tivprobe : donnez --device CHEMIN : le périphérique série à vérifier (aucun\n"
     "n'est ouvert d'office)\n"},
    {Msg::DeviceToPoll,
     "tivprobe: give --device PATH: the serial device for the library to use in\n"
     "place of its port (see tivprobe --help)\n",
     "tivprobe : donnez --device CHEMIN : le périphérique série que le pilote\n"
     "utilisera à la place de son port (voir tivprobe --help)\n"},
    {Msg::DeviceMissing,
     "tivprobe: {device}:\n{error}\n",
     "tivprobe : {device} :\n{error}\n"},
    {Msg::DeviceNotPut,
     "tivprobe: cannot put {device} in place of the library's port\n"
     "({step}: {error}).\n"
     "This needs root, or user namespaces.\n",
     "tivprobe : impossible de mettre {device} à la place du port du pilote\n"
     "({step} : {error}).\n"
     "Il faut être root, ou disposer des espaces de noms utilisateur.\n"},
    {Msg::CannotWrite,
     "tivprobe: cannot write {file}:\n{error}\n",
     "tivprobe : impossible d'écrire {file} :\n{error}\n"},
    {Msg::CannotLoad,
     "tivprobe: cannot load {library}:\n{error}\n",
     "tivprobe : impossible de charger {library} :\n{error}\n"},
    {Msg::NoExport,
     "tivprobe: {library} has no export named {name}:\n"
     "not a tivrel driver library?\n",
     "tivprobe : {library} n'exporte pas de fonction {name} :\n"
     "est-ce bien un pilote tivrel ?\n"},
    // A driver of the other bitness than this tivprobe.exe, which therefore cannot load it:
    // {bits} is what the file is for (Bits32, Bits64).
    {Msg::Driver32,
     "tivprobe: {library}: {bits}.\n"
     "This tivprobe.exe is 64-bit and cannot load it: use the tivprobe.exe\n"
     "of {archive}\n",
     "tivprobe : {library} : {bits}.\n"
     "Ce tivprobe.exe est en 64 bits et ne peut pas le charger : prenez le\n"
     "tivprobe.exe de {archive}\n"},
    {Msg::Driver64,
     "tivprobe: {library}:\n{bits}\n",
     "tivprobe : {library} :\n{bits}\n"},
    {Msg::DriverMachine,
     "tivprobe: {library} is a driver for another kind of processor\n"
     "(PE machine {machine}): take tivprobe.exe and the drivers from one archive\n",
     "tivprobe : {library} est un pilote pour un autre type de processeur\n"
     "(machine PE {machine}) : prenez tivprobe.exe et les pilotes d'une archive\n"},
    {Msg::DriverWindows,
     "tivprobe: {library} is a Windows driver:\n"
     "on Linux, use the .so files\n",
     "tivprobe : {library} est un pilote Windows :\n"
     "sous Linux, prenez les fichiers .so\n"},
    {Msg::CannotRead,
     "tivprobe: cannot read {library}:\n{error}\n",
     "tivprobe : impossible de lire {library} :\n{error}\n"},
    {Msg::NoPortNamed,
     "tivprobe: {library} does not name its port:\n"
     "not a tivrel driver library?\n",
     "tivprobe : {library} ne nomme pas son port :\n"
     "est-ce bien un pilote tivrel ?\n"},
    {Msg::LibraryInFolder,
     "The drivers for COM3 to COM9 are in the folder COM3-COM9:\n"
     "give {library}\n",
     "Les pilotes de COM3 à COM9 sont dans le dossier COM3-COM9 :\n"
     "donnez {library}\n"},
    // The reason a file is refused, after "cannot write FILE:" or "cannot read FILE:".
    {Msg::NotRegular,
     "not a regular file: it is {kind}",
     "pas un fichier ordinaire : c'est {kind}"},
    {Msg::DeviceFileName,
     "{file} names the Windows device {device}, not a file",
     "{file} désigne le périphérique {device} de Windows, pas un fichier"},
    {Msg::SystemError,
     "error {code}: {text}",
     "erreur {code} : {text}"},
    {Msg::MakeDriverPort,
     "tivprobe: --make-driver: \"{value}\" is not a COM port from {first} to {last}\n",
     "tivprobe : --make-driver : « {value} » n'est pas un port COM de {first} à {last}\n"},
    {Msg::MakeDriverArgs,
     "tivprobe: --make-driver takes a COM port, and a folder if you like:\n"
     "   tivprobe --make-driver COM12 [FOLDER]\n",
     "tivprobe : --make-driver prend un port COM, et un dossier si vous voulez :\n"
     "   tivprobe --make-driver COM12 [DOSSIER]\n"},
    {Msg::MakeDriverAlone,
     "tivprobe: --make-driver goes without --check and --scan (it checks the\n"
     "driver it makes)\n",
     "tivprobe : --make-driver va sans --check ni --scan (il vérifie le pilote\n"
     "qu'il crée)\n"},

    // ---- the output files during a run ----
    {Msg::FileExists,
     "tivprobe: {file} exists already: the readings go to {new}\n",
     "tivprobe : {file} existe déjà : les mesures vont dans {new}\n"},
    {Msg::ChartExists,
     "tivprobe: {file} exists already: the chart goes to {new}\n",
     "tivprobe : {file} existe déjà : la courbe va dans {new}\n"},
    {Msg::CsvFailed,
     "tivprobe: cannot write {file}:\n{error}\n"
     "The readings from poll {poll} on are not in it; the polls go on.\n",
     "tivprobe : impossible d'écrire {file} :\n{error}\n"
     "Les mesures à partir de la lecture {poll} n'y sont pas ; la mesure continue.\n"},
    {Msg::ChartFailed,
     "tivprobe: cannot write {file}:\n{error}\n"
     "The chart stops at poll {poll}; it is tried again every few seconds.\n",
     "tivprobe : impossible d'écrire {file} :\n{error}\n"
     "La courbe s'arrête à la lecture {poll} ; elle est réessayée toutes les\n"
     "quelques secondes.\n"},
    {Msg::ChartBack,
     "tivprobe: {file} is written again: the chart is whole.\n",
     "tivprobe : {file} est écrit à nouveau : la courbe est complète.\n"},
    {Msg::Stopped,
     "stopped by Ctrl-C after poll {poll}\n",
     "arrêté par Ctrl-C après la lecture {poll}\n"},
    // At the end of a run: where its files are, when not where the user said, and what is
    // missing from them.
    {Msg::ReadingsIn,
     "tivprobe: the readings are in {file}\n",
     "tivprobe : les mesures sont dans {file}\n"},
    {Msg::ChartIn,
     "tivprobe: the chart is in {file}\n",
     "tivprobe : la courbe est dans {file}\n"},
    {Msg::CsvLost,
     "tivprobe: {file} lacks the readings from poll {poll} on:\n{error}\n",
     "tivprobe : {file} n'a pas les mesures depuis la lecture {poll} :\n{error}\n"},
    {Msg::ChartLost,
     "tivprobe: the chart {file} stops at poll {poll}:\n{error}\n",
     "tivprobe : la courbe {file} s'arrête à la lecture {poll} :\n{error}\n"},

    // ---- the poll screen, the CSV header, the chart ----
    {Msg::ScreenLibrary, "library    {library}\n", "pilote     {library}\n"},
    {Msg::ScreenTitle, "titre      {title}\n", "titre      {title}\n"},
    // The library's detail text is long: on a line of its own.
    {Msg::ScreenDetail, "detail\n  {detail}\n", "détail\n  {detail}\n"},
    {Msg::ScreenLabels,
     "labels     channel 0 \"{label0}\", channel 1 \"{label1}\"\n",
     "libellés   voie 0 « {label0} », voie 1 « {label1} »\n"},
    {Msg::ScreenLabelsNone,
     "labels     no line from the meter yet\n",
     "libellés   pas encore de ligne du phmètre\n"},
    {Msg::NoLineYet, "no line from the meter yet", "pas encore de ligne du phmètre"},
    {Msg::PortLostRow,
     "no value: the port is gone (unplugged?)",
     "pas de valeur : le port a disparu (débranché ?)"},
    // Columns: the poll's number ends at column 5, its time at column 15, channel 0 starts
    // at column 19 and channel 1 at column 42.
    {Msg::PollHeader,
     " poll      time   channel 0              channel 1\n",
     "   n°     temps   voie 0                 voie 1\n"},
    {Msg::NoValue, "no value", "pas de valeur"},
    {Msg::NoReadingHint,
     "      no reading after {count} polls: to find out why, run\n"
     "      {command}\n",
     "      aucune valeur après {count} lectures : pour savoir pourquoi, lancez\n"
     "      {command}\n"},
    // The CSV file's column names, '|' between them.
    {Msg::CsvHeader,
     "time|seconds|channel 0|label 0|channel 1|label 1",
     "date et heure|secondes|voie 0|libellé 0|voie 1|libellé 1"},
    {Msg::ChartStarted,
     "started {date}; polls: {count}",
     "commencée le {date} ; lectures : {count}"},
    {Msg::ChartStartedRunning,
     "started {date}; polls so far: {count}",
     "commencée le {date} ; lectures jusqu'ici : {count}"},
    {Msg::ChartTime, "time since the load (s)", "temps depuis le chargement (s)"},
    {Msg::ChartAxis, "{unit} (channel 0)", "{unit} (voie 0)"},
    {Msg::ChartTemperature, "temperature (°C, channel 1)", "température (°C, voie 1)"},
    {Msg::ChartLegendTemperature, "temperature", "température"},
    {Msg::ChartNoReading, "no reading yet", "pas encore de valeur"},

    // ---- --check ----
    {Msg::CheckingPort,
     "Checking {port}, the port of {library}\n",
     "Vérification de {port}, le port de {library}\n"},
    {Msg::CheckingDevice,
     "Checking {device}, in place of {port},\nthe port of {library}\n",
     "Vérification de {device}, à la place de {port},\nle port de {library}\n"},
    {Msg::Opening,
     "1. Opening {where} as the driver does ({settings}) ...\n",
     "1. Ouverture de {where} comme le pilote ({settings})...\n"},
    {Msg::PortOpen, "   open.\n", "   ouvert.\n"},
    {Msg::Listening, "2. Listening for up to {seconds} s ...\n",
     "2. Écoute pendant {seconds} s au plus...\n"},
    {Msg::PortClosed, "3. {port} closed.\n", "3. {port} fermé.\n"},
    {Msg::SerialPorts,
     "   Serial ports on this computer: {ports}.\n",
     "   Ports série de cet ordinateur : {ports}.\n"},
    {Msg::SerialPortsNone, "none found", "aucun"},
    {Msg::LinesArriveOne,
     "   The meter's lines arrive: 1 line, which reads {reading}.\n",
     "   Les lignes du phmètre arrivent : 1 ligne, qui indique {reading}.\n"},
    {Msg::LinesArriveMany,
     "   The meter's lines arrive: {count} lines, the last one reads {reading}.\n",
     "   Les lignes du phmètre arrivent : {count} lignes, la dernière indique\n"
     "   {reading}.\n"},
    {Msg::ReadingAt, "{reading} at {temperature} °C", "{reading} à {temperature} °C"},
    // A line whose value reads as the host's value for none.
    {Msg::ReadsAsNoValue,
     "   A line reads {value}: the acquisition program shows that as \"no value\"\n"
     "   (its value for none), though the meter sent it.\n",
     "   Une ligne indique {value} : le logiciel d'acquisition l'affiche comme\n"
     "   « pas de valeur » (sa valeur pour aucune), bien que le phmètre l'ait\n"
     "   envoyée.\n"},
    {Msg::NothingArrived, "   Nothing arrived in {seconds} s.\n", "   Rien n'est arrivé en {seconds} s.\n"},
    {Msg::TodoSilent,
     "   What to do: check that the meter is on and set to print (its serial\n"
     "   output on), and that its cable goes to {port}.\n",
     "   Que faire : vérifiez que le phmètre est allumé et réglé pour imprimer (sa\n"
     "   sortie série active), et que son câble va bien sur {port}.\n"},
    {Msg::OtherLayoutSeen,
     "   Text lines arrive, but not in the layout of the meter's lines, for\n"
     "   example:\n",
     "   Des lignes de texte arrivent, mais pas dans la disposition des lignes du\n"
     "   phmètre, par exemple :\n"},
    {Msg::TodoOtherLayout,
     "   What to do: set the meter to print its standard lines (as\n"
     "   \"pH  7.01   25.0 C\" or \" -123mV\"), or check that this is the meter's\n"
     "   port.\n",
     "   Que faire : réglez le phmètre pour qu'il imprime ses lignes habituelles\n"
     "   (comme \"pH  7.01   25.0 C\" ou \" -123mV\"), ou vérifiez que c'est bien\n"
     "   le port du phmètre.\n"},
    {Msg::GarbledSeen,
     "   {bytes} bytes arrived, but not the meter's text: the meter's serial\n"
     "   settings differ from the driver's.\n",
     "   {bytes} octets sont arrivés, mais pas le texte du phmètre : les réglages\n"
     "   série du phmètre diffèrent de ceux du pilote.\n"},
    {Msg::GarbledSeenErrors,
     "   {bytes} bytes arrived, but not the meter's text (the port reported\n"
     "   {errors} framing, parity or overrun errors): the meter's serial\n"
     "   settings differ from the driver's.\n",
     "   {bytes} octets sont arrivés, mais pas le texte du phmètre (le port a\n"
     "   signalé {errors} erreurs de trame, de parité ou de débordement) : les\n"
     "   réglages série du phmètre diffèrent de ceux du pilote.\n"},
    {Msg::TryingSettings,
     "   Trying the common settings, a few seconds each ...\n",
     "   Essai des réglages courants, quelques secondes chacun...\n"},
    {Msg::SettingsFound,
     "   At {settings} the meter's lines arrive: {reading}.\n",
     "   À {settings}, les lignes du phmètre arrivent : {reading}.\n"},
    {Msg::TodoSettings,
     "   What to do: the meter sends at {settings}: set it to {driver}\n"
     "   (in the meter's menu for its serial output).\n",
     "   Que faire : le phmètre émet à {settings} :\n"
     "   réglez-le sur {driver} (dans le menu de sa sortie série).\n"},
    {Msg::TodoNoSettings,
     "   What to do: none of the common settings gave the meter's lines. Set\n"
     "   the meter's serial output to {driver}, and check the cable.\n",
     "   Que faire : aucun des réglages courants n'a donné les lignes du phmètre.\n"
     "   Réglez la sortie série du phmètre sur {driver}, et vérifiez le câble.\n"},
    // For a line in the meter's layout whose value field the library does not read.
    {Msg::UnreadableValue,
     "   Lines in the meter's layout arrive, but the driver cannot read their\n"
     "   value:\n"
     "     {line}\n",
     "   Des lignes dans la disposition du phmètre arrivent, mais le pilote ne\n"
     "   peut pas lire leur valeur :\n"
     "     {line}\n"},
    {Msg::TodoUnreadable,
     "   What to do: set the meter to print its standard lines (as\n"
     "   \"pH  7.01   25.0 C\" or \" -123mV\"): the driver reads the number at\n"
     "   fixed places, characters 4 to 8 of a pH line and 1 to 5 of an mV line,\n"
     "   with nothing after it there.\n",
     "   Que faire : réglez le phmètre pour qu'il imprime ses lignes habituelles\n"
     "   (comme \"pH  7.01   25.0 C\" ou \" -123mV\") : le pilote lit le nombre\n"
     "   à des places fixes, caractères 4 à 8 d'une ligne pH et 1 à 5 d'une ligne\n"
     "   mV, sans rien après lui à ces places.\n"},
    {Msg::PartialLine,
     "   Only part of a line arrived ({bytes} bytes): too little to judge.\n",
     "   Une partie de ligne seulement est arrivée ({bytes} octets) : trop peu\n"
     "   pour juger.\n"},
    {Msg::TodoPartial,
     "   What to do: check again and listen longer (--seconds 30): the meter\n"
     "   may print less often than that.\n",
     "   Que faire : vérifiez à nouveau en écoutant plus longtemps (--seconds 30) :\n"
     "   le phmètre imprime peut-être moins souvent.\n"},
    {Msg::FirstPartReads,
     "   The part before the first line feed, which may be the end of a line,\n"
     "   reads as {reading}: the driver may show that one value, but no whole\n"
     "   line reads.\n",
     "   La partie avant le premier saut de ligne, peut-être la fin d'une ligne,\n"
     "   se lit {reading} : le pilote peut afficher cette valeur-là,\n"
     "   mais aucune ligne entière ne se lit.\n"},
    {Msg::PortLost,
     "   {port} disappeared while listening (unplugged?).\n",
     "   {port} a disparu pendant l'écoute (débranché ?).\n"},
    {Msg::TodoLost,
     "   What to do: plug the meter's cable or USB adapter in again (into the\n"
     "   same USB socket), then check {port} again. The lines received before\n"
     "   are not counted.\n",
     "   Que faire : rebranchez le câble ou l'adaptateur USB du phmètre (sur la\n"
     "   même prise USB), puis vérifiez {port} à nouveau. Les lignes reçues\n"
     "   avant ne sont pas comptées.\n"},
    {Msg::SettingsName, "{baud} baud, {format}", "{baud} bauds, {format}"},
    {Msg::ResultFoundPort,
     "Result: the meter is on {port} and its lines read well:\n"
     "choose {library} in the acquisition program.\n",
     "Résultat : le phmètre est sur {port} et ses lignes se lisent bien :\n"
     "choisissez {library} dans le logiciel d'acquisition.\n"},
    {Msg::ResultFoundDevice,
     "Result: the meter is on {device} and its lines read well:\n"
     "{library} reads it with --device {device}.\n",
     "Résultat : le phmètre est sur {device} et ses lignes se lisent bien :\n"
     "{library} le lit avec --device {device}.\n"},
    {Msg::ResultAbsent,
     "Result: no port to read (see above).\n",
     "Résultat : pas de port à lire (voir plus haut).\n"},
    {Msg::ResultLost,
     "Result: the port disappeared while listening (unplugged?): see above.\n",
     "Résultat : le port a disparu pendant l'écoute (débranché ?) : voir plus haut.\n"},
    {Msg::ResultBusy,
     "Result: the port cannot be used now (see above).\n",
     "Résultat : le port n'est pas utilisable pour l'instant (voir plus haut).\n"},
    {Msg::ResultSilent,
     "Result: nothing received: the meter is off, not set to print, or on\n"
     "another cable or port.\n",
     "Résultat : rien reçu : le phmètre est éteint, n'est pas réglé pour\n"
     "imprimer, ou il est sur un autre câble ou un autre port.\n"},
    {Msg::ResultGarbledSettings,
     "Result: wrong serial settings: the meter sends at {settings};\n"
     "set it to {driver}.\n",
     "Résultat : mauvais réglages série : le phmètre émet à {settings} ;\n"
     "réglez-le sur {driver}.\n"},
    {Msg::ResultGarbled,
     "Result: bytes that are not the meter's text (wrong serial settings or\n"
     "cable).\n",
     "Résultat : des octets qui ne sont pas le texte du phmètre (mauvais\n"
     "réglages série ou mauvais câble).\n"},
    {Msg::ResultOtherLayout,
     "Result: text in another layout than the meter's (see above).\n",
     "Résultat : du texte dans une autre disposition que celle du phmètre (voir\n"
     "plus haut).\n"},
    {Msg::ResultPartial,
     "Result: too little received to judge: listen longer (see above).\n",
     "Résultat : trop peu reçu pour juger : écoutez plus longtemps (voir plus\n"
     "haut).\n"},
    {Msg::ResultUnreadable,
     "Result: the meter's lines arrive, but the driver cannot read their value\n"
     "(see above).\n",
     "Résultat : les lignes du phmètre arrivent, mais le pilote ne peut pas lire\n"
     "leur valeur (voir plus haut).\n"},

    // ---- why a port does not open ----
    {Msg::NotThere,
     "   {port} does not exist on this computer\n"
     "   ({error}).\n",
     "   {port} n'existe pas sur cet ordinateur\n"
     "   ({error}).\n"},
    {Msg::NotThereTodo,
     "   What to do: plug in the meter's cable or USB adapter, or choose the\n"
     "   library for the port the meter is on.\n",
     "   Que faire : branchez le câble ou l'adaptateur USB du phmètre, ou\n"
     "   choisissez le pilote du port où se trouve le phmètre.\n"},
    {Msg::NoSuchDevice, "   {device} does not exist.\n", "   {device} n'existe pas.\n"},
    {Msg::NoSuchDeviceTodo,
     "   What to do: plug in the meter's cable or USB adapter, or name the\n"
     "   device it is on.\n",
     "   Que faire : branchez le câble ou l'adaptateur USB du phmètre, ou nommez\n"
     "   le périphérique où il se trouve.\n"},
    {Msg::MayNotOpen,
     "   You may not open {device}\n   ({error}).\n",
     "   Vous n'avez pas le droit d'ouvrir {device}\n   ({error}).\n"},
    {Msg::MayNotOpenTodo,
     "   What to do: serial ports belong to the 'dialout' group: ask the\n"
     "   administrator to add you to it (sudo usermod -aG dialout YOUR_NAME),\n"
     "   then log in again.\n",
     "   Que faire : les ports série appartiennent au groupe 'dialout' : demandez\n"
     "   à l'administrateur de vous y ajouter (sudo usermod -aG dialout\n"
     "   VOTRE_NOM), puis reconnectez-vous.\n"},
    {Msg::InUse,
     "   {port} is in use by another program.\n",
     "   {port} est utilisé par un autre programme.\n"},
    {Msg::InUseLocked,
     "   {port} is in use by another program\n   (it holds the port's lock).\n",
     "   {port} est utilisé par un autre programme\n   (qui tient le verrou du port).\n"},
    {Msg::InUseTodo,
     "   What to do: close the acquisition program (and any other program that\n"
     "   uses {port}), then check again.\n",
     "   Que faire : fermez le logiciel d'acquisition (et tout autre programme qui\n"
     "   utilise {port}), puis vérifiez à nouveau.\n"},
    {Msg::NotSerial,
     "   {device} is not a serial device.\n",
     "   {device} n'est pas un périphérique série.\n"},
    {Msg::NotSerialKind,
     "   {device} is not a serial device:\n   it is {kind}.\n",
     "   {device} n'est pas un périphérique série :\n   c'est {kind}.\n"},
    {Msg::NotSerialError,
     "   {device} cannot be opened as a serial device\n   ({error}).\n",
     "   {device} ne s'ouvre pas comme un périphérique série\n   ({error}).\n"},
    {Msg::NotSerialErrorKind,
     "   {device} cannot be opened as a serial device\n"
     "   ({error}):\n"
     "   it is {kind}.\n",
     "   {device} ne s'ouvre pas comme un périphérique série\n"
     "   ({error}) :\n"
     "   c'est {kind}.\n"},
    {Msg::NotSerialTodo,
     "   What to do: name the serial device the meter is on.\n",
     "   Que faire : nommez le périphérique série où se trouve le phmètre.\n"},
    {Msg::TakesNoSettings,
     "   {device} is not a serial device (it does not take serial settings).\n",
     "   {device} n'est pas un périphérique série (il refuse les réglages série).\n"},
    {Msg::TakesNoSettingsPort,
     "   {port} is not there, or is not a serial port\n"
     "   (it takes no serial settings: {error}).\n",
     "   {port} n'est pas là, ou n'est pas un port série\n"
     "   (il refuse les réglages série : {error}).\n"},
    {Msg::KindFile, "a regular file", "un fichier ordinaire"},
    {Msg::KindFolder, "a folder", "un dossier"},
    {Msg::KindPipe, "a pipe", "un tube"},
    {Msg::KindSocket, "a socket", "une socket"},
    {Msg::KindBlock, "a block device", "un périphérique de type bloc"},
    {Msg::KindDevice, "a device", "un périphérique"},
    {Msg::KindOther, "a device that is not a terminal", "un périphérique qui n'est pas un terminal"},

    // ---- --make-driver ----
    {Msg::MakeNoSource,
     "tivprobe: {source} is not beside tivprobe, in\n"
     "   {folder}\n"
     "The driver for {port} is a copy of it. Extract the whole archive (not\n"
     "only tivprobe), then run tivprobe from the extracted folder.\n",
     "tivprobe : {source} n'est pas à côté de tivprobe, dans\n"
     "   {folder}\n"
     "Le pilote de {port} en est une copie. Extrayez toute l'archive (pas\n"
     "seulement tivprobe), puis lancez tivprobe depuis le dossier extrait.\n"},
    {Msg::MakeExists,
     "tivprobe: {path}\n"
     "exists already: it is kept as it is, not replaced.\n",
     "tivprobe : {path}\n"
     "existe déjà : il est gardé tel quel, pas remplacé.\n"},
    {Msg::MakeCannotWrite,
     "tivprobe: cannot make\n"
     "   {path}:\n"
     "{error}\n"
     "This folder cannot be written: an archive opened without extracting it,\n"
     "or a protected folder.\n",
     "tivprobe : impossible de créer\n"
     "   {path} :\n"
     "{error}\n"
     "Ce dossier n'est pas modifiable : une archive ouverte sans l'extraire,\n"
     "ou un dossier protégé.\n"},
    {Msg::MakeNotWhole,
     "tivprobe: cannot write the whole of\n"
     "   {path}:\n"
     "{error}\n"
     "Nothing of it is left there.\n",
     "tivprobe : impossible d'écrire en entier\n"
     "   {path} :\n"
     "{error}\n"
     "Il n'en reste rien.\n"},
    {Msg::MakeElsewhere,
     "Make the driver in a folder of your own, for instance: type in a command\n"
     "prompt opened in the folder of tivprobe\n"
     "   {short}\n"
     "or, in any folder, on one line:\n"
     "{command}\n",
     "Créez le pilote dans un dossier à vous, par exemple : tapez dans une\n"
     "invite de commandes ouverte dans le dossier de tivprobe\n"
     "   {short}\n"
     "ou, dans n'importe quel dossier, sur une ligne :\n"
     "{command}\n"},
    {Msg::MakeDone,
     "Made the driver for {port}, a copy of {source} under the name that\n"
     "opens {port}:\n"
     "   {path}\n",
     "Pilote de {port} créé, une copie de {source} sous le nom qui ouvre\n"
     "{port} :\n"
     "   {path}\n"},
    {Msg::MakeCheckLater,
     "To check it, name the device of the meter:\n"
     "   {command}\n",
     "Pour le vérifier, nommez le périphérique du phmètre :\n"
     "   {command}\n"},
    {Msg::MakeNext,
     "The driver for {port} is {file}, in\n"
     "   {folder}\n"
     "What to do next: copy {file} into the acquisition program's driver\n"
     "folder, and choose it there.\n",
     "Le pilote de {port} est {file}, dans\n"
     "   {folder}\n"
     "Ensuite : copiez {file} dans le dossier des pilotes du logiciel\n"
     "d'acquisition, puis choisissez-le dans ce logiciel.\n"},

    // ---- --scan and the double click ----
    {Msg::NoSerialPort,
     "No serial port found on this computer.\n"
     "What to do: plug in the meter's cable or USB adapter (then wait a few\n"
     "seconds for the system to set it up), and scan again.\n",
     "Aucun port série trouvé sur cet ordinateur.\n"
     "Que faire : branchez le câble ou l'adaptateur USB du phmètre (puis\n"
     "attendez quelques secondes que le système l'installe), et relancez la\n"
     "recherche.\n"},
    {Msg::Summary, "Summary:\n", "Résumé :\n"},
    {Msg::SummaryFound, "the meter", "le phmètre"},
    {Msg::SummaryAbsent, "absent, or not a serial port", "absent, ou pas un port série"},
    {Msg::SummaryLost,
     "disappeared while listening (unplugged?)",
     "a disparu pendant l'écoute (débranché ?)"},
    {Msg::SummaryBusy, "busy, or access denied", "occupé, ou accès refusé"},
    {Msg::SummarySilent, "nothing received", "rien reçu"},
    {Msg::SummaryGarbled,
     "bytes that are not the meter's text",
     "des octets qui ne sont pas le texte du phmètre"},
    {Msg::SummaryOtherLayout, "text in another layout", "du texte dans une autre disposition"},
    {Msg::SummaryUnreadable,
     "the meter, but the driver cannot read its value",
     "le phmètre, mais le pilote ne peut pas lire sa valeur"},
    {Msg::SummaryPartial, "part of a line only", "une partie de ligne seulement"},
    {Msg::SummarySettings,
     " (the meter sends at {settings})",
     " (le phmètre émet à {settings})"},
    {Msg::MeterFound, "meter found on {port}: {choice}\n", "phmètre trouvé sur {port} : {choice}\n"},
    {Msg::MeterFoundUnreadable,
     "meter found on {port}, but the driver cannot read its value:\n"
     "see its verdict above\n",
     "phmètre trouvé sur {port}, mais le pilote ne peut pas lire sa valeur :\n"
     "voyez son verdict ci-dessus\n"},
    {Msg::MeterAtSettings,
     "the meter is on {port}, but sends at {settings}:\n"
     "set it to {driver}, then {choice}\n",
     "le phmètre est sur {port}, mais émet à {settings} :\n"
     "réglez-le sur {driver}, puis {choice}\n"},
    {Msg::ListeningTo, "Listening to {port}...\n", "Écoute de {port}...\n"},
    {Msg::NoMeterPort,
     "No port gave the meter's lines: see each port's verdict above.\n",
     "Aucun port n'a donné les lignes du phmètre : voyez le verdict de chaque\n"
     "port ci-dessus.\n"},
    {Msg::UseLibrary, "use {library}", "prenez {library}"},
    {Msg::UseDevice, "use --device {device}", "utilisez --device {device}"},
    {Msg::MakeLibrary,
     "use {file},\n"
     "which tivprobe makes: tivprobe --make-driver {port}",
     "prenez {file},\n"
     "que tivprobe crée : tivprobe --make-driver {port}"},
    {Msg::Renumber,
     "\n(or give the adapter a port from {first} to {last} in Device Manager, which\n"
     "needs administrator rights)",
     "\n(ou donnez à l'adaptateur un port de {first} à {last} dans le Gestionnaire\n"
     "de périphériques, ce qui demande les droits d'administrateur)"},
    {Msg::NoLibraryFor,
     "no driver can be made for {port}:\n"
     "give the adapter a port from {first} to {last} (Device Manager: Ports, the\n"
     "adapter, Properties, Port Settings, Advanced, COM Port Number; this needs\n"
     "administrator rights)",
     "aucun pilote ne peut être créé pour {port} :\n"
     "donnez à l'adaptateur un port de {first} à {last} (Gestionnaire de\n"
     "périphériques : Ports, l'adaptateur, Propriétés, Paramètres du port,\n"
     "Avancé, Numéro de port COM ; il faut les droits d'administrateur)"},
    {Msg::GuidedStart,
     "tivprobe: looking for the meter. This takes a minute or two.\n",
     "tivprobe : recherche du phmètre. Cela prend une minute ou deux.\n"},
    {Msg::GuidedLibraries,
     "The drivers beside tivprobe.exe, and the port each one opens:\n",
     "Les pilotes à côté de tivprobe.exe, et le port que chacun ouvre :\n"},
    {Msg::GuidedNameNoPort,
     "     its name gives no port, so it opens the one it was made for;\n"
     "     a driver for COMn has the name tivrelN.dll, and no other\n",
     "     son nom ne donne pas de port : il ouvre celui pour lequel il est\n"
     "     fait ; un pilote pour COMn a le nom tivrelN.dll, et aucun autre\n"},
    {Msg::GuidedAlone,
     "No driver is beside tivprobe.exe, in\n"
     "   {folder}\n"
     "It was started alone, as from inside the zip archive. Extract the whole\n"
     "archive first (in Explorer: right-click it, \"Extract All...\"), then\n"
     "start tivprobe.exe again from the folder that this makes.\n",
     "Aucun pilote n'est à côté de tivprobe.exe, dans\n"
     "   {folder}\n"
     "Il a été lancé seul, comme depuis l'intérieur de l'archive zip. Extrayez\n"
     "d'abord toute l'archive (dans l'Explorateur : clic droit dessus,\n"
     "« Extraire tout... »), puis relancez tivprobe.exe depuis le dossier créé.\n"},
    {Msg::GuidedOthers, "No meter on these ports:\n", "Pas de phmètre sur ces ports :\n"},
    {Msg::GuidedFoundAlone,
     "The meter is on {port}: its driver is {file}.\n"
     "Extract the archive first (see above), then start tivprobe.exe again: it\n"
     "names that file, or offers to make it.\n",
     "Le phmètre est sur {port} : son pilote est {file}.\n"
     "Extrayez d'abord l'archive (voir plus haut), puis relancez tivprobe.exe :\n"
     "il nomme ce fichier, ou propose de le créer.\n"},
    {Msg::GuidedNoDriver,
     "The meter is on {port}, and no driver beside tivprobe.exe opens it.\n"
     "The driver for {port} is {file}:\n"
     "a copy of {source} under that name.\n",
     "Le phmètre est sur {port}, et aucun pilote à côté de tivprobe.exe ne\n"
     "l'ouvre. Le pilote de {port} est {file} :\n"
     "une copie de {source} sous ce nom.\n"},
    {Msg::GuidedMakeAsk,
     "Make {file} beside tivprobe.exe now? Type y or n, then Enter [y/N]: ",
     "Créer {file} à côté de tivprobe.exe maintenant ? Tapez o ou n, puis\n"
     "Entrée [o/N] : "},
    {Msg::GuidedMakeLater,
     "To make it later, type in a command prompt opened in this folder:\n"
     "   {short}\n"
     "or, in any folder, on one line:\n"
     "{command}\n",
     "Pour le créer plus tard, tapez dans une invite de commandes ouverte\n"
     "dans ce dossier :\n"
     "   {short}\n"
     "ou, dans n'importe quel dossier, sur une ligne :\n"
     "{command}\n"},
    {Msg::GuidedRenumber,
     "The other way: give the adapter a port from {first} to {last} in Device\n"
     "Manager (Ports, the adapter, Properties, Port Settings, Advanced, COM\n"
     "Port Number; this needs administrator rights), then run tivprobe again.\n",
     "Autre solution : donnez à l'adaptateur un port de {first} à {last} dans le\n"
     "Gestionnaire de périphériques (Ports, l'adaptateur, Propriétés, Paramètres\n"
     "du port, Avancé, Numéro de port COM ; il faut les droits\n"
     "d'administrateur), puis relancez tivprobe.\n"},
    {Msg::GuidedSettings,
     "The meter is on {port}, but sends at {settings}:\n"
     "set its serial output to {driver} in its menu, then run tivprobe again.\n",
     "Le phmètre est sur {port}, mais émet à {settings} :\n"
     "réglez sa sortie série sur {driver} dans son menu, puis relancez\n"
     "tivprobe.\n"},
    {Msg::GuidedUnreadable,
     "The meter is on {port}, but the driver cannot read its value: set the\n"
     "meter to print its standard lines (see its verdict above).\n",
     "Le phmètre est sur {port}, mais le pilote ne peut pas lire sa valeur :\n"
     "réglez-le pour qu'il imprime ses lignes habituelles (voir son verdict\n"
     "plus haut).\n"},
    {Msg::GuidedTooHigh,
     "The meter is on {port}, for which no driver can be made:\n"
     "give the adapter a port from {first} to {last} (see above), then run\n"
     "tivprobe again.\n",
     "Le phmètre est sur {port}, pour lequel aucun pilote ne peut être créé :\n"
     "donnez à l'adaptateur un port de {first} à {last} (voir plus haut), puis\n"
     "relancez tivprobe.\n"},
    {Msg::GuidedNone,
     "No meter found. Check that the meter is on and set to print, that its\n"
     "cable is plugged in (a USB adapter: wait a few seconds after plugging it\n"
     "in), and that the acquisition program is closed; then run tivprobe\n"
     "again.\n",
     "Aucun phmètre trouvé. Vérifiez que le phmètre est allumé et réglé pour\n"
     "imprimer, que son câble est branché (un adaptateur USB : attendez\n"
     "quelques secondes après l'avoir branché), et que le logiciel\n"
     "d'acquisition est fermé ; puis relancez tivprobe.\n"},
    {Msg::PressEnter,
     "Press Enter to close this window.\n",
     "Appuyez sur Entrée pour fermer cette fenêtre.\n"},

    // ---- inputs that the probe refuses or goes past ----
    {Msg::ChartNotOutput,
     "tivprobe: the chart is rewritten as the run goes, so it cannot go to\n"
     "standard output: name a file for --svg (titration.svg).\n",
     "tivprobe : la courbe est réécrite pendant la mesure, elle ne peut donc\n"
     "pas aller sur la sortie standard : nommez un fichier pour --svg\n"
     "(titration.svg).\n"},
    {Msg::MakeDriverNoFolder,
     "tivprobe: the folder after --make-driver is empty: name a folder, or\n"
     "leave it out for the current one.\n",
     "tivprobe : le dossier après --make-driver est vide : nommez un dossier,\n"
     "ou omettez-le pour le dossier courant.\n"},
    {Msg::MakeFolderMissing,
     "tivprobe: cannot make the driver in\n"
     "   {folder}\n"
     "This folder does not exist: name a folder that does.\n",
     "tivprobe : impossible de créer le pilote dans\n"
     "   {folder}\n"
     "Ce dossier n'existe pas : nommez un dossier qui existe.\n"},
    {Msg::MakeNotFolder,
     "tivprobe: cannot make the driver in\n"
     "   {folder}\n"
     "This is not a folder: it is {kind}.\n"
     "Name a folder.\n",
     "tivprobe : impossible de créer le pilote dans\n"
     "   {folder}\n"
     "Ce n'est pas un dossier : c'est {kind}.\n"
     "Nommez un dossier.\n"},
    {Msg::ReturnsNoText,
     "tivprobe: {library}: {name} returns no text (a null pointer).\n",
     "tivprobe : {library} : {name} ne renvoie aucun texte\n"
     "(un pointeur nul).\n"},
    {Msg::OwnTerminal,
     "   {port} is the terminal that tivprobe runs in, not the meter's port:\n"
     "   it is not opened.\n",
     "   {port} est le terminal où tourne tivprobe, pas le port du phmètre :\n"
     "   il n'est pas ouvert.\n"},
    {Msg::OwnTerminalTodo,
     "   What to do: name the meter's device, such as /dev/ttyUSB0.\n",
     "   Que faire : nommez le périphérique du phmètre, comme /dev/ttyUSB0.\n"},
    // ---- a driver file's bitness ----
    // The acquisition program is a 32-bit program on every Windows: it loads 32-bit drivers
    // only. {file} is where the driver is in the host's archive {archive}.
    {Msg::Bits32, "32-bit, for the acquisition program", "32 bits, pour le logiciel d'acquisition"},
    {Msg::Bits64,
     "64-bit: the acquisition program is 32-bit and cannot load this file;\n"
     "take {file} from {archive}",
     "64 bits : le logiciel d'acquisition, un programme 32 bits, ne peut pas\n"
     "charger ce fichier ;\n"
     "prenez {file} dans {archive}"},
    // A port beyond the builds': its driver is made, by the host archive's own tivprobe.
    {Msg::Bits64Make,
     "64-bit: the acquisition program is 32-bit and cannot load this file;\n"
     "the tivprobe.exe of {archive} makes {file}",
     "64 bits : le logiciel d'acquisition, un programme 32 bits, ne peut pas\n"
     "charger ce fichier ;\n"
     "le tivprobe.exe de {archive} crée {file}"},
    {Msg::BitsOther,
     "for another kind of processor (PE machine {machine})",
     "pour un autre type de processeur (machine PE {machine})"},
    // A file's name before what it is for.
    {Msg::BitsOf, "{library}:", "{library} :"},
    {Msg::ResultFound64,
     "Result: the meter is on {port} and its lines read well,\n"
     "but {library} is 64-bit: the acquisition program cannot load it\n"
     "(see above).\n",
     "Résultat : le phmètre est sur {port} et ses lignes se lisent bien,\n"
     "mais {library} est en 64 bits : le logiciel d'acquisition ne\n"
     "peut pas le charger (voir plus haut).\n"},
    // The 64-bit tivprobe.exe, at the start of a double click.
    {Msg::ProbeIs64,
     "This tivprobe.exe and its drivers are for 64-bit programs only. The\n"
     "data-acquisition program is a 32-bit program: use {archive}.\n",
     "Ce tivprobe.exe et ses pilotes sont pour les programmes 64 bits\n"
     "seulement. Le logiciel d'acquisition est un programme 32 bits : prenez\n"
     "{archive}.\n"},

    // ---- the meters of a double click, and the acquisition program's driver folder ----
    {Msg::HelpFindFolder,
     "       tivprobe --find-folder         (Windows) find the acquisition\n"
     "                                      program's driver folder: one that holds\n"
     "                                      tivrel1.dll or tivrel2.dll (nothing in\n"
     "                                      it is loaded or run)\n",
     "              tivprobe --find-folder\n"
     "                          (Windows) cherche le dossier des pilotes du\n"
     "                          logiciel d'acquisition : un dossier qui contient\n"
     "                          tivrel1.dll ou tivrel2.dll (rien n'y est chargé ni\n"
     "                          lancé)\n"},
    {Msg::FindFolderAlone,
     "tivprobe: --find-folder goes alone: no library, no --check, --scan or\n"
     "--make-driver\n",
     "tivprobe : --find-folder va seul : ni pilote, ni --check, --scan ou\n"
     "--make-driver\n"},
    {Msg::GuidedMeters,
     "Meters found, each with its reading and its driver file:\n",
     "Phmètres trouvés, chacun avec sa mesure et son fichier pilote :\n"},
    {Msg::GuidedMeterUnreadable, "value not readable", "valeur illisible"},
    {Msg::GuidedMeterSettings, "sends at {settings}", "émet à {settings}"},
    {Msg::GuidedMeterToMake, "{file}, to be made", "{file}, à créer"},
    {Msg::GuidedDriver,
     "The meter is on {port}. Its driver is {library}:\n"
     "{bits}.\n",
     "Le phmètre est sur {port}. Son pilote est {library} :\n"
     "{bits}.\n"},
    {Msg::FolderSearch,
     "Looking for the acquisition program's driver folder (a folder that\n"
     "holds {first} or {last})...\n",
     "Recherche du dossier des pilotes du logiciel d'acquisition (un dossier\n"
     "qui contient {first} ou {last})...\n"},
    {Msg::FolderSearchCut,
     "(The search stopped after {seconds} s: a folder further down may have\n"
     "been missed.)\n",
     "(La recherche s'est arrêtée après {seconds} s : un dossier plus profond\n"
     "a pu lui échapper.)\n"},
    {Msg::FolderFound,
     "The acquisition program's driver folder:\n"
     "   {folder}\n",
     "Dossier des pilotes du logiciel d'acquisition :\n"
     "   {folder}\n"},
    {Msg::FolderWritable, "   You can write in it.\n", "   Vous pouvez y écrire.\n"},
    {Msg::FolderProtected,
     "   Protected: writing in it needs administrator rights, once. Give the\n"
     "   file\n"
     "      {path}\n"
     "   to someone who has them (whoever installed the acquisition program),\n"
     "   to copy it there from a command prompt run as administrator:\n"
     "   {command}\n"
     "   Then restart the acquisition program and choose in it\n"
     "   \"{title}\".\n",
     "   Protégé : y écrire demande les droits d'administrateur, une fois.\n"
     "   Donnez le fichier\n"
     "      {path}\n"
     "   à quelqu'un qui les a (qui a installé le logiciel d'acquisition),\n"
     "   pour qu'il l'y copie depuis une invite de commandes en administrateur :\n"
     "   {command}\n"
     "   Puis relancez le logiciel d'acquisition et choisissez-y\n"
     "   « {title} ».\n"},
    {Msg::FolderProtectedNote,
     "   Protected: writing in it needs administrator rights.\n",
     "   Protégé : y écrire demande les droits d'administrateur.\n"},
    {Msg::FolderNone,
     "No driver folder of the acquisition program found. It is the folder\n"
     "that holds its other drivers: to find it, right-click the acquisition\n"
     "program's shortcut, then Properties, Open File Location (its drivers\n"
     "are there, or in a folder of drivers below it).\n",
     "Aucun dossier des pilotes du logiciel d'acquisition trouvé. C'est le\n"
     "dossier qui contient ses autres pilotes : pour le trouver, clic droit\n"
     "sur le raccourci du logiciel d'acquisition, puis Propriétés, Ouvrir\n"
     "l'emplacement du fichier (ses pilotes sont là, ou dans un dossier de\n"
     "pilotes en dessous).\n"},
    {Msg::FolderCopyAsk,
     "   Copy {file} there now? Type y or n, then Enter [y/N]: ",
     "   Y copier {file} maintenant ? Tapez o ou n, puis Entrée [o/N] : "},
    {Msg::FolderCopied,
     "Copied: {path}\n"
     "Now restart the acquisition program and choose in it\n"
     "\"{title}\".\n",
     "Copié : {path}\n"
     "Relancez maintenant le logiciel d'acquisition et choisissez-y\n"
     "« {title} ».\n"},
    {Msg::FolderCopyLater,
     "Copy {file} there yourself, from\n"
     "   {folder}\n"
     "then restart the acquisition program and choose in it\n"
     "\"{title}\".\n",
     "Copiez-y vous-même {file}, depuis\n"
     "   {folder}\n"
     "puis relancez le logiciel d'acquisition et choisissez-y\n"
     "« {title} ».\n"},

    // ---- a file named tivrel12.dll.dll, which Explorer shows as tivrel12.dll ----
    {Msg::HiddenExtension,
     "Windows hides the extension: this file is named {named};\n"
     "rename it {wanted}\n",
     "Windows masque l'extension : ce fichier s'appelle {named} ;\n"
     "renommez-le {wanted}\n"},
};
// clang-format on

const size_t MessageCount = sizeof Messages / sizeof Messages[0];

namespace {

// Every entry has its English text, the one shown for a language that lacks its own.
constexpr bool EveryEnglishText()
{
    // Each entry's English column is read through size_t(Lang::English), the same index TextOf
    // falls back to. Because this runs in a constant expression, the loop stops at the first entry
    // whose English text is null or starts with the terminating zero. Such an entry fails the
    // build through the static_assert below, and the program never runs with it.
    for (const Message& m : Messages)
        if (m.text[size_t(Lang::English)] == nullptr || m.text[size_t(Lang::English)][0] == 0)
            return false;
    // Reached only when every entry passed both tests, so no entry is left with an empty or null
    // English text.
    return true;
}
// Checked when compiling, not at run time. This is what lets TextOf hand out the English text as
// its fallback without testing it, so TextOf never returns a null pointer. An entry with an empty
// French text still passes, because only the English column is checked here.
static_assert(EveryEnglishText(), "a message without its English text");

} // namespace

// Picks the text in the asked language's column and falls back to English only when that column
// holds a null pointer. A non-null but empty own text is returned as it is, not replaced. The
// index size_t(lang) is used unchecked, so lang must be one of the languages that have a column in
// the message record.
const char* TextOf(const Message& m, Lang lang)
{
    // The text in the message's own column for lang, which may be a null pointer when the entry
    // has no text in that language.
    const char* own = m.text[size_t(lang)];
    // Never null: the static_assert above proves every English column holds a non-empty text.
    return own != nullptr ? own : m.text[size_t(Lang::English)];
}

// Indexed directly by size_t(lang) in LanguageOf, so each record must sit at the position of its
// enumerator; EveryLanguageRecord below checks this at compile time. The codes are what
// LanguageOfCode matches exactly, what LanguageCodes joins, and what LanguageOfLocale looks for at
// the start of a locale variable. The last number of each record is the identifier whose low ten
// bits LanguageOfLangId compares.
constexpr Language Languages[LanguageCount] = {
    {Lang::English, "en", '.', ',', false, 0x0409},
    {Lang::French, "fr", ',', ';', true, 0x040C},
};

namespace {

// Every language has its record, in the place of its column, with a code.
constexpr bool EveryLanguageRecord()
{
    // For each position i, the record there must carry the language whose enumerator value is i,
    // and a code that is neither null nor empty. A record that is out of place would make
    // LanguageOf return another language's marks. An empty code would match every locale value in
    // LanguageOfLocale, since a prefix of length zero always compares equal.
    for (size_t i = 0; i < LanguageCount; ++i)
        if (size_t(Languages[i].lang) != i || Languages[i].code == nullptr ||
            Languages[i].code[0] == 0)
            return false;
    // Every position held its own language with a usable code.
    return true;
}
// Fails the build rather than letting LanguageOf, which does no search, index the wrong record at
// run time.
static_assert(EveryLanguageRecord(), "a language without its record, or out of place");

} // namespace

// A direct index with no search and no bounds check. It is correct for every Lang below
// LanguageCount because of the compile-time check above. A value outside that range reads past the
// table.
const Language& LanguageOf(Lang lang) { return Languages[size_t(lang)]; }

// Matches code against each record's code exactly and case-sensitively: "fr" matches French, but
// "FR" or "fr_FR" match nothing. On a match, *lang is set and the result is true. Otherwise the
// result is false and *lang is left untouched, so the caller keeps whatever value it put there
// before.
bool LanguageOfCode(const string& code, Lang* lang)
{
    // Table order decides only which record is tried first; codes are distinct in the shown table,
    // so at most one can match.
    for (const Language& l : Languages)
        if (code == l.code) {
            *lang = l.lang;
            // Stops at the first match, so *lang is written at most once.
            return true;
        }
    // No record matched: *lang keeps its previous value.
    return false;
}

// Joins the codes in table order with between placed only between two codes, never before the
// first or after the last. For example, with ", " as between, the shown table gives "en, fr"; with
// " or " it gives "en or fr".
string LanguageCodes(const char* between)
{
    string codes;
    // While codes is still empty the separator is replaced by an empty string, so only the first
    // code goes in bare and each later code is preceded by between. This relies on no code being
    // empty, which the static_assert above ensures. An empty first code would otherwise leave
    // codes empty and drop the separator before the next one.
    for (const Language& l : Languages)
        codes += (codes.empty() ? "" : between) + string(l.code);
    return codes;
}

namespace {

// The language that Text and Decimal use. It is English from program start until SetLanguage
// changes it, and it is the only state the text and number functions share.
Lang current = Lang::English;

} // namespace

// Affects every later Text, Decimal and Seconds call; texts already built keep the language they
// were made in.
void SetLanguage(Lang lang) { current = lang; }
// Returns whatever SetLanguage last set, or English before any call.
Lang CurrentLanguage() { return current; }

// Placeholders are filled by position, not by name: the n-th {...} in text gets args[n], whatever
// name is written between the braces. A name used twice takes two arguments. For example, the
// English OutputIsLibrary text needs five arguments, for option, library, option, extension and
// library, in that order. Each language's text for a message must therefore list its placeholders
// in the same order, as the shown French texts do. Missing arguments give empty text; extra ones
// are ignored.
string Fill(const char* text, const vector<string>& args)
{
    // Built character by character; text itself is never changed.
    string out;
    // Index of the argument the next placeholder takes. It counts placeholders met so far,
    // including those with no argument.
    size_t next = 0;
    // Walks the text up to its terminating zero; p is moved to a placeholder's closing brace
    // inside the loop, and the loop's increment then steps past it.
    for (const char* p = text; *p; ++p) {
        // A '{' pairs with the first '}' after it anywhere in the rest of the text, not only on
        // the same line. For example, in "a {b" + "{c}" the first '{' takes "b{c" as its name. A
        // '{' with no '}' after it gives a null end and is copied as a plain character.
        const char* end = *p == '{' ? strchr(p, '}') : nullptr;
        // Plain characters, and any '{' that has no closing brace after it, go into the result
        // unchanged.
        if (end == nullptr) {
            out += *p;
            continue;
        }
        // With fewer arguments than placeholders, the missing ones become empty. For example,
        // Fill("{port} closed", {}) gives " closed".
        out += next < args.size() ? args[next] : string();
        // Counted even when no argument was there, so each later placeholder still takes the
        // argument at its own position.
        ++next;
        // Skips the placeholder's name; the loop's ++p then moves past the closing brace. For
        // example, Fill("at {baud} baud", {"4800"}) gives "at 4800 baud".
        p = end;
    }
    return out;
}

// Lists the names between braces in the order they appear, repeats included. For the English
// OutputIsLibrary text this gives option, library, option, extension, library: one name per
// argument that Fill takes, in Fill's order. The search stops at the first '{' that has no '}'
// after it.
vector<string> Placeholders(const char* text)
{
    vector<string> names;
    // Each search for the next '{' starts one character after the previous '{', not after its
    // closing brace.
    for (const char* p = strchr(text, '{'); p; p = strchr(p + 1, '{')) {
        // The name runs to the first '}' after the opening brace, the same pairing that Fill uses.
        const char* end = strchr(p, '}');
        // An opening brace with nothing to close it ends the list: no later name can have a
        // closing brace either.
        if (end == nullptr)
            break;
        // Built from the characters strictly between the braces, so the braces themselves are left
        // out. A pair written as {} gives an empty name.
        names.emplace_back(p + 1, end);
    }
    return names;
}

// Finds the entry by a linear search over the whole table and fills it through TextOf, so a
// language without its own text gets the English one. If the table held the same id twice, only
// the first entry would ever be shown. An id with no entry gives an empty string, not an error and
// not the English text.
string TextIn(Lang lang, Msg id, const vector<string>& args)
{
    // Each call scans from the start of the table; there is no index, so the cost grows with
    // MessageCount.
    for (const Message& m : Messages)
        if (m.id == id)
            return Fill(TextOf(m, lang), args);
    // No entry has this id: the caller gets an empty string, with no placeholders filled.
    return string();
}

// The same lookup in the current language set by SetLanguage.
string Text(Msg id, const vector<string>& args) { return TextIn(current, id, args); }

// Gives fixed notation with the asked number of decimals when that form is at most 15 characters;
// a negative count of decimals is taken as 0. Otherwise it falls back to six significant digits.
// For example, Plain(7.014, 2) gives "7.01". Plain(1e20, 2) would be "100000000000000000000.00",
// 24 characters, so it gives "1e+20" instead. The result always uses a point, whatever the
// language.
string Plain(double v, int decimals)
{
    // The fixed form's length limit; beyond it the number is shown in the shorter %.6g form.
    const int longest = 15;
    // Large enough for any fixed form that passes the 15-character limit plus its terminating
    // zero, and for the %.6g form of any double, whose longest shape is like "-1.23457e+308".
    char text[32];
    // The length of the fixed form, counted without writing it.
    const int n = snprintf(nullptr, 0, "%.*f", decimals < 0 ? 0 : decimals, v);
    // A negative n means snprintf failed to measure the form, and then %.6g is used as well. For
    // example, with 2 decimals, 123456789012.5 gives "123456789012.50", exactly 15 characters, and
    // is kept in fixed form; one more digit would switch to "1.23457e+12".
    if (n > 0 && n <= longest)
        snprintf(text, sizeof text, "%.*f", decimals < 0 ? 0 : decimals, v);
    else
        snprintf(text, sizeof text, "%.6g", v);
    // Copied into the returned string up to the terminating zero that snprintf always writes
    // within the buffer.
    return text;
}

// Works on a copy and replaces every '.' with mark, leaving every other character as it is. For
// example, "7.01" with ',' gives "7,01", and "1.5e+20" gives "1,5e+20". A number written without a
// point, such as "12" or "1e+20", comes back unchanged.
string Marked(const string& number, char mark)
{
    // A copy, so the caller's string keeps its point.
    string s = number;
    // Plain writes at most one point, but every '.' would be replaced.
    for (char& c : s)
        if (c == '.')
            c = mark;
    return s;
}

// Formats with Plain, removes the sign from a result that shows only zeros, then writes the
// current language's decimal mark in place of the point. For example, -0.004 with 2 decimals gives
// Plain's "-0.00", then "0.00", and "0,00" in French. With English, 7.014 with 2 decimals gives
// "7.01".
string Decimal(double v, int decimals)
{
    // Always written with a point here; the language's mark is put in only at the end, so the test
    // below can look for '.'.
    string s = Plain(v, decimals);
    // find_first_not_of returns npos only when every character is '-', '0' or '.', so "-0.00" and
    // "-0" qualify. "-0.01" does not, because of the '1', and neither does "-1e-07", because of
    // 'e', '1' and '7'.
    if (s[0] == '-' && s.find_first_not_of("-0.") == string::npos)
        s.erase(0, 1); // no "-0" for a value that rounds to zero
    // The mark comes from the language current at the time of the call. Strings made before a
    // later SetLanguage keep their old mark.
    return Marked(s, LanguageOf(current).decimalMark);
}

// A whole number of seconds is shown without decimals, anything else with one decimal. For
// example, 12.0 gives "12"; 2.5 gives "2.5", or "2,5" in French; 0.04 rounds to "0.0". The test
// compares s with its value cut toward zero by the conversion to long.
string Seconds(double s) { return Decimal(s, s == double(long(s)) ? 0 : 1); }

// Takes the variables in the order LC_ALL, LC_MESSAGES, LANG. The first one that is set and not
// empty decides alone. When it begins with a language's code, for example "fr_FR.UTF-8" or "fr",
// that language is chosen, with case counting. When it begins with no code, for example "de_DE",
// "C" or "FR_fr", the result is English and the later variables are not looked at. When none is
// set, the result is English too.
Lang LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang)
{
    // The three values are tried in this fixed order, whatever their contents.
    for (const char* v : {lcAll, lcMessages, lang}) {
        // A null pointer or an empty value counts as unset, and the next variable is tried.
        if (v == nullptr || *v == '\0')
            continue;
        // Compares only the first strlen(code) characters, so any value starting with "fr" counts
        // as French. For example, "fr_CA" and "fr.UTF-8" both do.
        for (const Language& l : Languages)
            if (strncmp(v, l.code, strlen(l.code)) == 0)
                return l.lang;
        // The first set variable with no known code settles the result as English; a French LANG
        // behind an English or "C" LC_ALL is not used.
        return Lang::English;
    }
    // None of the three variables is set or non-empty.
    return Lang::English;
}

// Compares only the low ten bits of the given identifier with the low ten bits of each record's
// identifier, so two identifiers that differ only above those bits give the same language. For
// example, 0x0C0C masked gives 0x00C, the same as 0x040C masked, so it gives French. 0x0809 masked
// gives 0x009, the same as 0x0409 masked, so it gives English. An identifier that matches no
// record gives English.
Lang LanguageOfLangId(unsigned id)
{
    // The primary language is the low ten bits of the identifier.
    for (const Language& l : Languages)
        if ((id & 0x3FF) == (l.langId & 0x3FFu))
            return l.lang;
    // No record shares the identifier's low ten bits: English, the language every message has.
    return Lang::English;
}
