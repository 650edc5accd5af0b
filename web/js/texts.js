// The page's texts in Portuguese: status and fault bits, countdown causes and
// event numbers, worded like the tray notifier's balloons.

// Status bits that describe a state worth showing; the rest (connected,
// syncInput and the like) are shown otherwise or say nothing to a person.
export const STATUS_WORDS = {
  inShutdown: "Desligando",
  opStartup: "Inicializando",
  opBattery: "Modo Bateria",
  opStandBy: "Modo Stand-by",
  opCheckup: "Autoteste",
  opWarning: "Modo Atenção",
  noVInput: "Sem tensão na rede",
  loVInput: "Tensão de Rede baixa",
  hiVInput: "Tensão de Rede alta",
  loFInput: "Frequência de Rede anormal",
  hiFInput: "Frequência de Rede anormal",
  noSyncInput: "Falha de Sincronismo",
  noiseInput: "Distúrbios na Rede Elétrica",
  hiPOutput: "Potência de saída alta",
  loBattery: "Bateria Baixa",
  maxBattery: "Bateria carregada",
  noBattery: "Nenhuma bateria detectada",
  oldBattery: "Bateria desgastada",
  moreBattery: "Capacidade de bateria aumentada",
  lessBattery: "Capacidade de bateria reduzida",
  shutdownTimerActive: "Contagem regressiva ativada",
  remoteControlActive: "Controle Remoto acionado",
  noCalibrated: "Não calibrado",
};

// Bits that call for attention, drawn in the warning colour.
export const WARNING_STATUS = new Set([
  "inShutdown", "opBattery", "opWarning", "noVInput", "loVInput", "hiVInput", "loFInput", "hiFInput",
  "noSyncInput", "noiseInput", "hiPOutput", "loBattery", "noBattery", "oldBattery", "lessBattery",
  "shutdownTimerActive", "remoteControlActive",
]);

// The states that are not mains operation.
export const NOT_MAINS = ["opBattery", "opStandBy", "opStartup", "opCheckup", "opWarning"];

export const FAULT_WORDS = {
  overtemp: "Falha de Sobretemperatura",
  internal: "Falha Interna",
  overload: "Sobrecarga na saída",
  shortcircuit: "Curto-circuito na saída",
  inverter: "Falha de inversor",
  fan: "Ventilador anormal",
  tiristor: "Falha de Tiristor",
  endBattery: "Fim de Bateria",
  loVInput: "Tensão de rede muito baixa",
  abnormalVOutput: "Tensão de saída anormal",
  hiPOutput: "Potência de saída muito alta",
  abnormalVBattery: "Tensão de bateria anormal",
};

// What started a shutdown countdown, by cause number.
export const CAUSES = {
  1: "Desligamento manual",
  2: "Falta de energia: tempo de autonomia",
  3: "Bateria baixa",
  4: "Fim de bateria/Falha",
  5: "Agendado/Night-Off",
  6: "Daskor",
};

export function causeText(cause) {
  return CAUSES[cause] || "Motivo desconhecido";
}

// Why a shutdown under way stood against a command (409), by the cause the
// service names with it: a cancel too late, or a start refused while a zero
// is held.
const SHUTDOWN_STANDS = {
  zero: "Tarde demais para cancelar: a contagem já chegou a zero e o desligamento foi ordenado. Ele não pode " +
    "mais ser interrompido.",
  daskor: "Tarde demais para cancelar: o nobreak foi programado para desligar (Daskor) e o temporizador dele " +
    "continua correndo; ele desliga ao fim da contagem. As outras contagens foram canceladas.",
  held: "Desligamento não iniciado: outra contagem acabou de chegar a zero e o nobreak já recebeu a ordem de " +
    "desligar. Uma nova ordem reiniciaria o atraso dele. Tente de novo em cerca de 10 segundos, quando o " +
    "zero deixar de ser mostrado.",
};

export function shutdownStandsText(cause) {
  return SHUTDOWN_STANDS[cause] || "Tarde demais para cancelar: o desligamento já foi ordenado.";
}

// Why the service refused a write (403), by the cause it names: a user of
// this computer who is no administrator, or a page open on another
// computer (older services name no cause for it). `port` is the page's.
export function refusalText(cause, port) {
  if (cause === "admin") {
    return "Alteração recusada: só um administrador deste computador (root ou um usuário do grupo tarvello) " +
      "pode mudar configurações ou dar comandos, e o navegador desta página roda com outro usuário. Nada foi " +
      "alterado. Para incluir um usuário no grupo, um administrador executa: sudo usermod -aG tarvello USUÁRIO.";
  }
  if (cause === undefined || cause === "remote") {
    return "Comando recusado: esta página está aberta em outro computador. Por segurança, comandos e " +
      "configurações só funcionam no próprio computador onde o nobreak está ligado. Abra " +
      `http://localhost:${port}/ nesse computador.`;
  }
  return "";
}

// What a form field shows while the service withholds its secret from this
// page (the command run before shutting down, the mail password): it is
// kept as stored unless something is typed over it.
export const WITHHELD = {
  cliRun: {
    placeholder: "Oculto: só um administrador vê o comando",
    hint: "Em branco, o comando gravado é mantido; um comando digitado o substitui.",
  },
  password: {
    placeholder: "Oculta: só um administrador vê a senha",
    hint: "Em branco, a senha gravada é mantida; uma senha digitada a substitui.",
  },
};

// Event numbers of the event log.
const EVENTS = {
  0: "Monitoramento iniciado",
  1: "Monitoramento parado",
  2: "Falha de Sobretemperatura",
  3: "Falha Interna",
  4: "Fim de Bateria",
  5: "Sobrecarga na saída",
  6: "Curto-circuito na saída",
  7: "Tensão de saída anormal",
  8: "Tensão de bateria anormal",
  9: "Falha de inversor",
  10: "Falta de energia: nobreak em Modo Bateria",
  11: "Nobreak retornou ao modo Rede",
  12: "Modo Stand-by",
  15: "Inicializando",
  16: "Frequência de Rede baixa",
  17: "Frequência de Rede alta",
  18: "Rede elétrica normalizada",
  19: "Falha de Sincronismo",
  21: "Tensão de Rede baixa",
  22: "Tensão de Rede alta",
  24: "Sem tensão na rede",
  26: "Bateria Baixa",
  28: "Distúrbios na Rede Elétrica",
  30: "Contagem regressiva ativada",
  31: "Comunicação com o nobreak estabelecida",
  33: "Desligamento pedido pelo controle remoto",
  36: "Fim do tempo de autonomia: desligamento",
  37: "Desligamento manual",
  38: "Bateria baixa: desligamento",
  39: "Falha: desligamento",
  40: "Desligamento agendado",
  41: "Cor do LED alterada",
  42: "Daskor",
  48: "Autoteste do nobreak",
  50: "Desligamento cancelado",
  51: "Tensão de rede muito baixa",
  52: "Potência de saída muito alta",
  53: "Falha de Tiristor",
};

// Events that call for attention.
const WARNING_EVENTS = new Set([2, 3, 4, 5, 6, 7, 8, 9, 10, 24, 26, 33, 36, 37, 38, 39, 40, 51, 52, 53]);

export function eventText(number) {
  return EVENTS[number] || `Evento ${number}`;
}

export function isWarningEvent(number) {
  return WARNING_EVENTS.has(number);
}
