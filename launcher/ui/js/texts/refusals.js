// The back end's own messages a player meets in normal use (the refusals of Play, saves, Steam, the
// install and the updates), in Brazilian Portuguese. The back end writes them in English; the page
// shows the Portuguese when the language is Portuguese and the text is here, else the English as it
// is. `exact` is keyed by the whole English text; `patterns` are [English, Portuguese] pairs whose
// {name} parts (a version, a number, a key id) carry over. Messages that carry a path or a system
// error stay as they are and are not here. tests/ui/refusals.test.mjs checks that every fixed
// message of launcher/src is either here or knowingly left out.
export default {
  exact: {
    // Play and the game
    "the game is already running": "o jogo já está rodando",
    "an install or a rebuild is running: wait for it to finish":
      "uma instalação ou recompilação está rodando: espere ela terminar",
    "no port folder: pick it in Advanced > Install / rebuild":
      "ainda não há pasta do port: escolha-a em Avançado > Instalar / recompilar",
    "no port folder yet (Advanced > Install / rebuild)": "ainda não há pasta do port (Avançado > Instalar / recompilar)",
    "the game is running: close it before clearing the shader cache":
      "o jogo está rodando: feche-o antes de limpar o cache de shaders",
    "the launcher is installing its update: wait for it to finish":
      "o launcher está instalando a atualização dele: espere ela terminar",
    "an update is being installed: wait for it to finish": "uma atualização está sendo instalada: espere ela terminar",
    "the saves are being changed: wait for it to finish": "os saves estão sendo alterados: espere terminar",
    // Saves
    "the game is running: close it before changing saves": "o jogo está rodando: feche-o antes de mexer nos saves",
    "copy to the same side": "a cópia iria para o mesmo lado",
    "no saves to export": "não há saves para exportar",
    "no Ember Crown saves in this archive": "não há saves de Ember Crown neste arquivo",
    "no file chosen": "nenhum arquivo escolhido",
    "no parent folder": "o destino não tem pasta",
    "no folder name": "o destino não tem nome de pasta",
    // Steam, the Play shortcut and the icon
    "Add to Steam needs the packaged app on macOS": "Adicionar ao Steam precisa do app empacotado no macOS",
    "Steam is not installed here, or nobody has signed in to it yet":
      "O Steam não está instalado aqui, ou ninguém entrou nele ainda",
    "Steam did not answer": "O Steam não respondeu",
    "the launcher is not running from an .app (development build)":
      "o launcher não está rodando de um .app (versão de desenvolvimento)",
    "no ICON0.PNG from your disc yet": "ainda não há ICON0.PNG do seu disco",
    // The disc
    "Its PS3_GAME/PARAM.SFO can't be read: the copy may be incomplete.":
      "O PS3_GAME/PARAM.SFO dela não pode ser lido: a cópia pode estar incompleta.",
    "That folder has no PS3_GAME/USRDIR/EBOOT.BIN: the copy is incomplete.":
      "Essa pasta não tem PS3_GAME/USRDIR/EBOOT.BIN: a cópia está incompleta.",
    "no disc mounted": "nenhum disco montado",
    "unexpected end of file": "o arquivo terminou antes do esperado",
    // The install, the build tools and the rebuild
    "an install or a rebuild is already running": "uma instalação ou recompilação já está rodando",
    "the game is running: close it first": "o jogo está rodando: feche-o antes",
    "an install is already running": "uma instalação já está rodando",
    "install the Xcode Command Line Tools first": "instale as Xcode Command Line Tools antes",
    "Homebrew has every build tool already": "o Homebrew já tem todas as ferramentas de compilação",
    "a rebuild is already running": "uma recompilação já está rodando",
    "a rebuild is running": "uma recompilação está rodando",
    "no port folder": "não há pasta do port",
    "no port folder (pick the ember-crown-recomp checkout)": "não há pasta do port (escolha o checkout do ember-crown-recomp)",
    "the game is running: close it before rebuilding": "o jogo está rodando: feche-o antes de recompilar",
    "git fetch failed": "o git fetch falhou",
    // Debug sessions and reports
    "that session is still running": "essa sessão ainda está rodando",
    "the game was not started in debug mode": "o jogo não foi iniciado no modo de depuração",
    "no report yet: start the game in debug mode first": "ainda não há sessão: inicie o jogo no modo de depuração antes",
    "the report is being packed: try again when it is done":
      "o relatório está sendo empacotado: tente de novo quando terminar",
    // The launcher's update
    "the update is already being installed": "a atualização já está sendo instalada",
    "there is no newer version": "não há versão mais nova",
    "updates are turned off (EC_NO_UPDATE_CHECK)": "as atualizações estão desligadas (EC_NO_UPDATE_CHECK)",
    "no release with an update manifest (latest.json) yet":
      "ainda não há versão publicada com um manifesto de atualização (latest.json)",
    "unexpected answer from GitHub": "resposta inesperada do GitHub",
    "the update's signature does not verify: its trusted comment was changed":
      "a assinatura da atualização não confere: o comentário confiável dela foi alterado",
    "the update's signature does not verify: the package is not the one signed":
      "a assinatura da atualização não confere: o pacote não é o que foi assinado",
    "the update's signature is not a minisign signature": "a assinatura da atualização não é uma assinatura do minisign",
    "the updater's key is not a minisign public key": "a chave do atualizador não é uma chave pública do minisign",
    "the update package is empty": "o pacote da atualização está vazio",
    "the update package is not a gzip-compressed tar": "o pacote da atualização não é um tar comprimido com gzip",
  },
  patterns: [
    ["the update is signed with another key ({key}, not the launcher's {ours})",
      "a atualização foi assinada com outra chave ({key}, e não com a {ours} do launcher)"],
    ["version {v} is already installed: restart the app to finish",
      "a versão {v} já está instalada: reinicie o app para terminar"],
    ["release {v} has no package for this Mac ({platform})", "a versão {v} não tem pacote para este Mac ({platform})"],
    ["the update package holds no {bundle}/Contents", "o pacote da atualização não tem {bundle}/Contents"],
    ["the update package holds no program {bundle}/{program}", "o pacote da atualização não tem o programa {bundle}/{program}"],
    ["the download failed: the server answered HTTP {code}", "o download falhou: o servidor respondeu HTTP {code}"],
    ["the download failed: {done} of {total} bytes arrived", "o download falhou: chegaram {done} de {total} bytes"],
    ["GitHub answered HTTP {code}", "o GitHub respondeu HTTP {code}"],
    ["the sources' remote did not answer within {n} s", "o remoto dos fontes não respondeu em {n} s"],
    ["no report {id}", "não há sessão {id}"],
    ["no backup {id}", "não há backup {id}"],
    ["{slot} is not in backup {id}", "{slot} não está no backup {id}"],
    ["{name}: not a Ember Crown save", "{name}: não é um save de Ember Crown"],
    ["{slot}: nothing to delete", "{slot}: não há nada para apagar"],
  ],
};
