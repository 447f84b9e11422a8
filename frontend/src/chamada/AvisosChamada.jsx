// Provisório: os anúncios da chamada que toca (toque, notificação, bandeja, janela), o tom de
// chamando e o contato da chamada em curso vêm com as telas de chamada. Fica montado enquanto
// o discador está na tela e não desenha nada.
export function AvisosChamada() {
  return null;
}
