// Texts of the game log tab. key -> [English, Brazilian Portuguese].
export default {
  "log.lead": ["The end of the game's log, followed live.", "O final do log do jogo, acompanhado ao vivo."],
  "log.refresh": ["Refresh", "Atualizar"],
  "log.follow": ["Follow", "Acompanhar"],
  "log.filter": ["Filter", "Filtrar"],
  "log.errorsOnly": ["Warnings and errors only", "Só avisos e erros"],
  "log.copy": ["Copy", "Copiar"],
  "log.open": ["Show in Finder", "Mostrar no Finder"],
  "log.empty": ["No game log yet: it appears after the first Play.",
    "Ainda não há log do jogo: ele aparece depois do primeiro Jogar."],
  "log.meta": ["{n} lines shown · {size} · updated {date}.", "{n} linhas mostradas · {size} · atualizado {date}."],
  "log.truncated": ["Only the last {size} of the file is read.", "Só os últimos {size} do arquivo são lidos."],
};
