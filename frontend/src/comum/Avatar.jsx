// A foto redonda de um contato, ou as iniciais do nome quando não há foto (ou ela não carrega).
import { useState } from "preact/hooks";
import { iniciaisAvatar, urlFotoSegura } from "./numero.js";

export function Avatar({ contato, nome, pulsando = false, pequeno = false }) {
  const url = urlFotoSegura(contato?.avatar_url);
  const [falhou, setFalhou] = useState(null);
  let classe = pequeno ? "sf-avatar" : "sf-chamada__avatar";
  if (!pequeno && pulsando) classe += " sf-chamada__avatar--pulsando";
  return (
    <div class={classe}>
      {url && falhou !== url ? <img src={url} alt="" onError={() => setFalhou(url)} /> : iniciaisAvatar(nome)}
    </div>
  );
}
