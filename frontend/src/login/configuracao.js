// O endereço do painel quando o formulário não tem um: uma definição do build
// (VITE_BRIVO_API_PADRAO no ambiente do `vite build`).
export const API_PADRAO = import.meta.env?.VITE_BRIVO_API_PADRAO || "https://painel.brivo.com.br";
