// O gerador de QR Code da página: texto -> PNG em URL data: (a política de conteúdo da janela
// aceita imagens data:). No navegador desenha num canvas fora do documento.
import QRCode from "qrcode";

import { OPCOES_IMAGEM_QR } from "./qr.js";

export function gerarImagemQr(texto) {
  return QRCode.toDataURL(texto, { ...OPCOES_IMAGEM_QR, color: { ...OPCOES_IMAGEM_QR.color } });
}
